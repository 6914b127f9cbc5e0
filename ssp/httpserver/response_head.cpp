/*
 * Turns an answer's version, status, reason and fields into the text before its body, measuring it
 * first and then filling one string.
 */
#include "ssp/httpserver/response_head.h"

namespace httpserver {

std::string ResponseHead(const HttpResponse& res) {
    const unsigned version = res.version();
    const unsigned code = res.result_int();
    const auto reason = res.reason();
    // 17 is the 13 bytes of "HTTP/1.1 200 " plus the CRLF after the reason and the closing CRLF.
    // The 4 added per field are ": " and its CRLF.
    std::size_t size = 17 + reason.size();
    for (const auto& field : res) {
        size += field.name_string().size() + field.value().size() + 4;
    }
    std::string head;
    head.reserve(size);
    const char line[] = {'H', 'T', 'T', 'P', '/', static_cast<char>('0' + version / 10), '.',
                         static_cast<char>('0' + version % 10), ' ', static_cast<char>('0' + code / 100 % 10),
                         static_cast<char>('0' + code / 10 % 10), static_cast<char>('0' + code % 10), ' '};
    head.append(line, sizeof line).append(reason.data(), reason.size()).append("\r\n");
    for (const auto& field : res) {
        head.append(field.name_string().data(), field.name_string().size()).append(": ");
        head.append(field.value().data(), field.value().size()).append("\r\n");
    }
    head.append("\r\n");
    return head;
}

}  // namespace httpserver
