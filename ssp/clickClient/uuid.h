#pragma once
// Request ids from their text form.

#include <boost/system/error_code.hpp>
#include <string>
#include <string_view>

#include "ssp/clickConnect/block.h"

namespace clickClient {

/// Parses a UUID written as 32 hexadecimal digits in either letter case: the
/// canonical 8-4-4-4-12 form with hyphens, the same in braces or after "urn:uuid:",
/// or the bare 32 digits. On failure `error` says why and the result is all zeros.
clickConnect::Uuid ParseUuid(std::string_view text, std::string& error);

/// ParseUuid that reports a failure on the standard error log as
/// failed to parse UUID "<text>": <reason>, and returns the all-zero UUID then.
clickConnect::Uuid StringToUUID(std::string_view id);

/// `text` in double quotes with quotes, backslashes, control characters and bytes
/// outside ASCII escaped, as a log line shows untrusted text.
std::string Quote(std::string_view text);

}  // namespace clickClient
