#pragma once
// The bytes before an answer's body, as Beast's serializer writes them: the
// status line and the fields in order. Built in one string so that the answer
// goes out in one gathered write of the head and the body.

#include <string>

#include "ssp/httpserver/http_types.h"

namespace httpserver {

/// "HTTP/1.1 200 OK\r\n", every field as "Name: value\r\n", and the empty line.
/// For an answer whose body goes out as it is (not chunked).
std::string ResponseHead(const HttpResponse& res);

}  // namespace httpserver
