#include "ssp-main/report_handlers.h"

#include "ssp-main/query_values.h"
#include "ssp-main/sale_terms.h"
#include "ssp/accounts/current.h"
#include "ssp/clickConnect/clickhouse_connection.h"
#include "ssp/report/page.h"
#include "ssp/report/serve.h"

namespace service {

namespace {

namespace http = boost::beast::http;

// The decoded value of `name`; a value whose escapes do not decode comes back as
// it was sent, so that the report refuses it instead of dropping the filter.
std::string ReportParam(std::string_view query, std::string_view name) {
    if (auto value = QueryValue(query, name); !value.empty()) {
        return value;
    }
    while (!query.empty()) {
        const auto amp = query.find('&');
        const auto pair = query.substr(0, amp);
        if (pair.size() > name.size() && pair.starts_with(name) && pair[name.size()] == '=') {
            return std::string(pair.substr(name.size() + 1));
        }
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    }
    return {};
}

Handler ReportHandler(clickConnect::ConnectOptions options, report::Format format) {
    return [options = std::move(options),
            format](const HandlerContext& ctx) -> boost::asio::awaitable<HttpResponse> {
        const std::string query(ctx.raw_query);
        auto answer =
            co_await report::ServeReport([&query](std::string_view name) { return ReportParam(query, name); },
                                         report::CurrentLocalHour(), format, options,
                                         ExchangeCurrency(config::Current(), accounts::Current().get()));
        auto response = MakeResponse(ctx.request, static_cast<http::status>(answer.status),
                                     answer.content_type, std::move(answer.body));
        response.set(http::field::cache_control, "no-store");
        response.set("Content-Security-Policy", report::kPagePolicy);
        response.set("X-Content-Type-Options", "nosniff");
        if (format == report::Format::kCsv && answer.status == 200) {
            response.set(http::field::content_disposition, "attachment; filename=\"report.csv\"");
        }
        co_return response;
    };
}

}  // namespace

void RegisterReportRoutes(httpserver::Router& admin, const config::ServiceConfig& config) {
    const auto options = clickConnect::OptionsFrom(config);
    admin.Add("/report", {"GET"}, ReportHandler(options, report::Format::kPage));
    admin.Add("/report.csv", {"GET"}, ReportHandler(options, report::Format::kCsv));
}

}  // namespace service
