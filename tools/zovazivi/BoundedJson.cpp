/*
 * Parses untrusted JSON in two passes. First, a SAX pass through DepthCheck counts nesting without
 * building anything and stops past kMaxJsonDepth. Only text that passes is then parsed into a
 * Json, with exceptions turned off.
 */
#include "tools/zovazivi/BoundedJson.h"

namespace {

// Walks the text without building anything and stops at the first level
// past the bound.
class DepthCheck final : public nlohmann::json_sax<Json> {
  public:
    std::string error;

    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t&) override { return true; }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    bool start_object(std::size_t) override { return Enter(); }
    bool key(string_t&) override { return true; }
    bool end_object() override { return Leave(); }
    bool start_array(std::size_t) override { return Enter(); }
    bool end_array() override { return Leave(); }
    bool parse_error(std::size_t, const std::string&,
                     const nlohmann::detail::exception& e) override {
        // Syntax errors found in the first pass carry the library's message.
        error = std::string("not valid JSON: ") + e.what();
        return false;
    }

  private:
    bool Enter() {
        // Objects and arrays count alike. With the bound of 8, eight nested levels pass and the
        // ninth opening fails.
        if (++depth_ <= kMaxJsonDepth)
            return true;
        error = TooDeepText();
        return false;
    }
    bool Leave() {
        --depth_;
        return true;
    }

    size_t depth_ = 0;
};

}  // namespace

std::string TooDeepText() {
    return "nested deeper than " + std::to_string(kMaxJsonDepth) + " levels";
}

bool ParseBoundedJson(std::string_view text, Json& json, std::string& error) {
    DepthCheck check;
    // sax_parse stops as soon as a callback returns false; the message comes from Enter or
    // parse_error.
    if (!Json::sax_parse(text, &check)) {
        error = check.error;
        return false;
    }
    // With exceptions off, a failed parse returns a discarded value instead of throwing.
    json = Json::parse(text, nullptr, false);
    if (json.is_discarded()) {
        error = "not valid JSON";
        return false;
    }
    return true;
}
