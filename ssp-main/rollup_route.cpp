#include "ssp-main/rollup_route.h"

#include <memory>

namespace service {

namespace {

struct RollupNowState {
    rollup::NowSettings settings;
    rollup::OneRunAtATime gate;
};

}  // namespace

Handler rollupNow(rollup::NowSettings settings) {
    auto state = std::make_shared<RollupNowState>();
    state->settings = std::move(settings);
    return [state](const HandlerContext& ctx) -> boost::asio::awaitable<HttpResponse> {
        const rollup::NowResult result =
            co_await state->gate.Start([&]() { return rollup::RollUpNow(state->settings); });
        const rollup::NowAnswer answer = rollup::AnswerOf(result);
        co_return MakeResponse(ctx.request, static_cast<boost::beast::http::status>(answer.status),
                               "text/plain; charset=utf-8", answer.text);
    };
}

}  // namespace service
