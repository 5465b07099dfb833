/*
 * Turns a WM_CONVERT_STATUS value into the list's UTF-8 text: each of the five codes by its name,
 * and any other value as permille shown as a percentage.
 */
#include "engine/ConvertJob.h"

#include <cstdio>

std::string StatusText(int64_t value) {
    switch (value) {
        case STATUS_SOURCE_READ_FAILED:
            return "读取ZOVA文件失败";
        case STATUS_OUTPUT_CREATE_FAILED:
            return "创建目标输出ZIVI文件失败";
        case STATUS_SET_HEAD_FAILED:
            return "设置文件头失败";
        case STATUS_DONE:
            return "完成";
        case STATUS_WRITE_FAILED:
            return "写入ZIVI文件失败";
        default:
            break;
    }
    // Single precision first, then double, as the list has always shown it.
    const double percent = static_cast<double>(static_cast<float>(value)) / 10.0;
    // For 375 the casts and the division give 37.5, printed "37.5%".
    char text[64];
    std::snprintf(text, sizeof text, "%.1f%%", percent);
    return text;
}
