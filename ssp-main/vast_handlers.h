#pragma once
// The VAST routes: the stored linear document ("/vast_wrapper"), the stored overlay
// markup ("/VastWrapper") and the player events ("/vast_tracking").

#include "ssp-main/event_links.h"
#include "ssp-main/handler.h"
#include "ssp-main/seen_once.h"
#include "ssp/redisClient/redis_client.h"

namespace service {

/// "/vast_wrapper": the first stored record under "key", written as indented XML. Only
/// document keys are looked up (ad::CheckDocumentKey); any other answers 404 unread.
Handler processVastWrapper(redisClient::RedisClient& store);

/// "/VastWrapper": the overlay markup stored under "overlaykey", byte for byte; only
/// overlay keys are looked up (ad::CheckOverlayKey).
Handler VastWrapper(redisClient::RedisClient& store);

/// "/vast_tracking": records one player event, when the link passes TakeEventLink and,
/// for a one-shot event, its ad has not reported it before; answered 200 with an empty
/// body either way.
Handler processVastTracking(EventLinkSettings settings, SeenSettings seen);

}  // namespace service
