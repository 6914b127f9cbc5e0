#pragma once
// The HTTP server's request, answer and handler types, as the service's
// handlers are written against them.

#include "ssp/httpserver/http_types.h"

namespace service {

using httpserver::Handler;
using httpserver::HandlerContext;
using httpserver::HttpRequest;
using httpserver::HttpResponse;
using httpserver::MakeResponse;

}  // namespace service
