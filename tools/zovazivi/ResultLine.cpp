#include "tools/zovazivi/ResultLine.h"

#include <cstring>
#include <limits>
#include <optional>

#include <nlohmann/json.hpp>

#include "engine/PathText.h"
#include "tools/zovazivi/BoundedJson.h"

namespace {

constexpr const char* kCountNames[kResultCounts] = {
    "frames_saved",   "frames_skipped", "frames_unreadable", "frames_full_size",
    "frames_damaged", "bytes_in",       "bytes_out",
};

// The keys of a line that the report reads.
enum class Field { Other, Source, SourceHex, Status, Text, Skipped, Count };

// A number's text as the line gives it, cut short when it is long.
std::string Shown(std::string_view token) {
    constexpr size_t kMax = 40;
    return token.size() <= kMax ? std::string(token) : std::string(token.substr(0, kMax)) + "...";
}

// A number field: its value, or why it cannot be one. Where a key is
// repeated, each value replaces the one before, as in a parsed object.
struct NumberField {
    bool present = false;
    std::string error;  // empty when the value fits
};

// The events of one line, kept where they belong.
class LineReader final : public nlohmann::json_sax<nlohmann::json> {
  public:
    explicit LineReader(ResultLine& result) : result_(result) {}

    std::optional<std::string> source, sourceHex;
    NumberField status;
    std::array<NumberField, kResultCounts> counts;
    std::string why;  // set when the line stopped being read

    bool null() override { return Other("null"); }
    bool boolean(bool value) override { return Other(value ? "true" : "false"); }
    bool number_integer(number_integer_t value) override {
        // Only negative integers come here.
        if (!ForStatusOrCount())
            return Other(AtTop() ? "a number" : nullptr);
        if (field_ == Field::Status) {
            status = {true, {}};
            result_.status = value;
            return true;
        }
        return Number(std::to_string(value));
    }
    bool number_unsigned(number_unsigned_t value) override {
        if (!ForStatusOrCount())
            return Other(AtTop() ? "a number" : nullptr);
        if (field_ == Field::Count) {
            counts[count_] = {true, {}};
            result_.counts[count_] = value;
            return true;
        }
        if (field_ == Field::Status &&
            value <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
            status = {true, {}};
            result_.status = static_cast<int64_t>(value);
            return true;
        }
        return Number(std::to_string(value));
    }
    bool number_float(number_float_t, const string_t& text) override {
        if (!ForStatusOrCount())
            return Other(AtTop() ? "a number" : nullptr);
        return Number(Shown(text));
    }
    bool string(string_t& value) override {
        if (!AtTop())
            return Other(nullptr);
        switch (field_) {
            case Field::Source:
                source = std::move(value);
                return true;
            case Field::SourceHex:
                sourceHex = std::move(value);
                return true;
            case Field::Text:
                result_.text = std::move(value);
                return true;
            default:
                return Other("a string");
        }
    }
    bool binary(binary_t&) override { return Other(nullptr); }
    bool start_object(std::size_t) override {
        if (depth_ == 0) {
            depth_ = 1;
            return true;
        }
        return Enter("an object");
    }
    bool key(string_t& name) override {
        if (depth_ == 1)
            Select(name);
        return true;
    }
    bool end_object() override {
        --depth_;
        return true;
    }
    bool start_array(std::size_t) override { return Enter("a list"); }
    bool end_array() override {
        --depth_;
        return true;
    }
    bool parse_error(std::size_t, const std::string& token,
                     const nlohmann::detail::exception& e) override {
        // A number too large even for a double (1e400) is refused by the
        // parser itself; it is named as any number that does not fit.
        if (e.id == 406 && depth_ == 1 && (field_ == Field::Status || field_ == Field::Count)) {
            Number(Shown(token));
            why = field_ == Field::Status ? status.error : counts[count_].error;
        } else {
            why = std::string("not valid JSON: ") + e.what();
        }
        return false;
    }

  private:
    // A value of the line's own keys, not one nested in them.
    bool AtTop() const { return depth_ == 1; }
    // Whether a number is the value of the status or of a count.
    bool ForStatusOrCount() const {
        return AtTop() && (field_ == Field::Status || field_ == Field::Count);
    }

    void Select(const std::string& name) {
        field_ = Field::Other;
        if (name == "source") {
            field_ = Field::Source;
        } else if (name == "source_hex") {
            field_ = Field::SourceHex;
        } else if (name == "status") {
            field_ = Field::Status;
        } else if (name == "text") {
            field_ = Field::Text;
        } else if (name == "skipped") {
            result_.skipped = true;
        } else {
            for (size_t i = 0; i < kResultCounts; ++i) {
                if (name == kCountNames[i]) {
                    field_ = Field::Count;
                    count_ = i;
                }
            }
        }
    }

    bool Enter(const char* what) {
        if (depth_ == 0) {
            why = "not a JSON object";
            return false;
        }
        if (depth_ == 1)
            Other(what);
        if (++depth_ > kMaxJsonDepth) {
            why = TooDeepText();
            return false;
        }
        return true;
    }

    // A value that is not of its field's kind. `what` names it; null for a
    // value nested in another, which nothing reads.
    bool Other(const char* what) {
        if (depth_ == 0) {
            why = "not a JSON object";
            return false;
        }
        if (depth_ > 1 || what == nullptr)
            return true;
        switch (field_) {
            case Field::Source:
                source.reset();
                break;
            case Field::SourceHex:
                sourceHex.reset();
                break;
            case Field::Text:
                result_.text.clear();
                break;
            case Field::Status:
            case Field::Count:
                Number(what);
                break;
            default:
                break;
        }
        return true;
    }

    // A number, or another value, where a status or count belongs that it
    // does not fit.
    bool Number(const std::string& found) {
        if (field_ == Field::Status) {
            status = {true, "status: expected an integer from " +
                                std::to_string(std::numeric_limits<int64_t>::min()) + " to " +
                                std::to_string(std::numeric_limits<int64_t>::max()) + ", found " +
                                found};
        } else if (field_ == Field::Count) {
            counts[count_] = {true, std::string(kCountNames[count_]) +
                                        ": expected a count from 0 to " +
                                        std::to_string(std::numeric_limits<uint64_t>::max()) +
                                        ", found " + found};
        }
        return true;
    }

    ResultLine& result_;
    size_t depth_ = 0;
    Field field_ = Field::Other;
    size_t count_ = 0;
};

}  // namespace

const char* ResultCountName(size_t count) {
    return count < kResultCounts ? kCountNames[count] : "";
}

bool ParseResultLine(std::string_view line, ResultLine& result, std::string& why) {
    result = ResultLine{};
    LineReader reader(result);
    if (!nlohmann::json::sax_parse(line, &reader)) {
        why = reader.why.empty() ? "not valid JSON" : reader.why;
        return false;
    }
    if (reader.sourceHex) {
        std::optional<std::string> bytes = BytesFromHex(*reader.sourceHex);
        if (!bytes) {
            why = "source_hex: expected hex digits, two per byte";
            return false;
        }
        result.source = std::move(*bytes);
    } else if (reader.source) {
        result.source = std::move(*reader.source);
    } else {
        why = "no source: neither a source nor a source_hex text";
        return false;
    }
    if (!reader.status.error.empty()) {
        why = reader.status.error;
        return false;
    }
    if (!reader.status.present)
        result.status = 0;
    for (size_t i = 0; i < kResultCounts; ++i) {
        if (!reader.counts[i].error.empty()) {
            why = reader.counts[i].error;
            return false;
        }
        if (!reader.counts[i].present)
            result.counts[i] = 0;
    }
    return true;
}
