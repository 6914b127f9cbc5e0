#!/usr/bin/env python3
"""Steady mixed traffic for the soak run, and a record of what was answered.

Every ad request names five bidders (a bid, one past tmax, one that resets the
connection, one that sends garbage, one without a bid) and carries its own
sequence number as site.id, so each statistics row can be traced back to the
event that recorded it. From each answer with an ad the generator follows the
links a page or player would: the impression beacon, the billing notice and,
for video, the VAST document and three player events. It keeps --idle
connections open that never finish their request head.

The summary (JSON) lists what was answered: ad requests by zone, beacons by
request id, player events by zone and event, and latencies against bounds.
"""
import argparse
import asyncio
import json
import random
import re
import resource
import time
from urllib.parse import urlsplit

EVENTS = ("start", "midpoint", "complete")
# Seconds within which each kind of answer is due: the ad request's tmax (300 ms)
# plus room for a loaded machine, and about as much for the rest.
BOUNDS = {"ad": 1.0, "beacon": 1.0, "notice": 1.5, "vast": 1.0, "event": 1.0}


class Tally:
    def __init__(self):
        self.ads_answered = []        # zone ids of ad requests answered 200
        self.ads_with_ad = []         # of those, the ones that carried an ad
        self.ads_failed = 0           # no answer (refused, reset, timed out)
        self.beacons = []             # request ids of beacons answered 200
        self.beacons_failed = 0
        self.notices = 0
        self.notices_failed = 0
        self.vast_docs = 0
        self.vast_docs_missing = 0
        self.events = []              # [zone, event] of player events answered 200
        self.events_failed = 0
        self.idle_reopened = 0
        self.slow = []                # [kind, wall-clock time, seconds] of answers past their bound
        self.latency = {"ad": [], "beacon": [], "notice": [], "vast": [], "event": []}


async def http(host, port, method, target, body=b"", timeout=5.0):
    """One request on a fresh connection; returns (status, body) or None."""
    try:
        reader, writer = await asyncio.wait_for(asyncio.open_connection(host, port), timeout)
    except (OSError, asyncio.TimeoutError):
        return None
    try:
        head = "%s %s HTTP/1.1\r\nHost: %s:%d\r\nConnection: close\r\n" % (method, target, host, port)
        if body:
            head += "Content-Type: application/json\r\nContent-Length: %d\r\n" % len(body)
        writer.write(head.encode() + b"\r\n" + body)
        data = await asyncio.wait_for(reader.read(), timeout)
    except (OSError, asyncio.TimeoutError):
        return None
    finally:
        writer.close()
    head, _, payload = data.partition(b"\r\n\r\n")
    m = re.match(rb"HTTP/1\.1 (\d{3})", head)
    return (int(m.group(1)), payload) if m else None


def local_target(link):
    """The path and query of a link the service handed out (it names its public host)."""
    u = urlsplit(link)
    return u.path + ("?" + u.query if u.query else "")


def ad_request(zone, dsp_port, video):
    base = "http://127.0.0.1:%d" % dsp_port
    first = "/video?price=2" if video else "/banner?price=2"
    imp = {"id": "1"}
    if video:
        imp["video"] = {"mimes": ["video/mp4"], "protocols": [2, 3], "w": 640, "h": 360}
    else:
        imp["banner"] = {"w": 300, "h": 250}
    paths = [first, "/slow", "/reset", "/garbage", "/nobid"]
    return json.dumps({
        "id": "soak-%d" % zone, "tmax": 300, "imp": [imp],
        "site": {"id": str(zone), "domain": "soak.example", "page": "https://soak.example/p"},
        "device": {"ua": "Mozilla/5.0 (X11; Linux x86_64) Chrome/120.0", "ip": "192.0.2.7", "devicetype": 2},
        "dsp": [{"id": i + 1, "ver": "2.5", "ping_url": base + p, "at": 1, "cur": ["USD"]}
                for i, p in enumerate(paths)],
    }).encode()


async def timed(tally, kind, coro):
    t0 = time.monotonic()
    r = await coro
    tally.latency[kind].append(time.monotonic() - t0)
    if time.monotonic() - t0 > BOUNDS[kind]:
        tally.slow.append([kind, round(time.time(), 1), round(time.monotonic() - t0, 3)])
    return r


async def one_ad(args, tally, zone):
    video = zone % 2 == 0
    r = await timed(tally, "ad", http(args.host, args.port, "POST", "/ssp_request",
                                      ad_request(zone, args.dsp_port, video)))
    if r is None or r[0] != 200:
        tally.ads_failed += 1
        return
    tally.ads_answered.append(zone)
    ads = json.loads(r[1]).get("ads", {})
    if not ads:
        return
    tally.ads_with_ad.append(zone)
    ad = next(iter(ads.values()))
    adm = ad.get("adm", "")
    follow = []
    imp = re.search(r"(https?://[^\s'\"<\]]*/imp_url\?[^\s'\"<\]]*)", adm)
    if imp:
        follow.append(beacon(args, tally, local_target(imp.group(1).replace("&amp;", "&"))))
    if ad.get("burl"):
        follow.append(notice(args, tally, local_target(ad["burl"])))
    tag = re.search(r"<VASTAdTagURI><!\[CDATA\[([^\]]*)\]\]>", adm)
    if tag:
        follow.append(vast_doc(args, tally, local_target(tag.group(1))))
        # The wrapper's own tracking links: the service records only links it signed.
        for event in EVENTS:
            link = re.search(r'<Tracking event="%s"><!\[CDATA\[([^\]]*)\]\]>' % event, adm)
            if link:
                follow.append(player_event(args, tally, local_target(link.group(1)), zone, event))
    await asyncio.gather(*follow)


async def beacon(args, tally, target):
    r = await timed(tally, "beacon", http(args.host, args.port, "GET", target))
    if r is not None and r[0] == 200:
        tally.beacons.append(re.search(r"requestid=([^&]*)", target).group(1))
    else:
        tally.beacons_failed += 1


async def notice(args, tally, target):
    r = await timed(tally, "notice", http(args.host, args.port, "GET", target))
    if r is not None and r[0] == 200:
        tally.notices += 1
    else:
        tally.notices_failed += 1


async def vast_doc(args, tally, target):
    r = await timed(tally, "vast", http(args.host, args.port, "GET", target))
    if r is not None and r[0] == 200 and b"<VAST" in r[1]:
        tally.vast_docs += 1
    else:
        tally.vast_docs_missing += 1   # Redis restarted, or the service was down


async def player_event(args, tally, target, zone, event):
    r = await timed(tally, "event", http(args.host, args.port, "GET", target))
    if r is not None and r[0] == 200:
        tally.events.append([zone, event])
    else:
        tally.events_failed += 1


async def idle_connection(args, tally, stop):
    """A client that opens, sends half a request head and waits; reopens when closed."""
    while not stop.is_set():
        try:
            reader, writer = await asyncio.open_connection(args.host, args.port)
            if random.random() < 0.5:
                writer.write(b"POST /ssp_request HTTP/1.1\r\nHost: soak\r\nContent-Le")
            await reader.read()  # until the service gives up on it
            writer.close()
        except OSError:
            pass
        tally.idle_reopened += 1
        # Clients come back at their own pace, not all in the same instant.
        await asyncio.sleep(random.uniform(0.0, 2.0))


def quantile(values, q):
    if not values:
        return 0.0
    values = sorted(values)
    return values[min(len(values) - 1, int(q * len(values)))]


async def main():
    p = argparse.ArgumentParser()
    p.add_argument("--host", default="127.0.0.1")
    p.add_argument("--port", type=int, required=True)
    p.add_argument("--dsp-port", type=int, required=True)
    p.add_argument("--rate", type=float, default=40, help="ad requests per second")
    p.add_argument("--seconds", type=float, default=600)
    p.add_argument("--idle", type=int, default=2000)
    p.add_argument("--first-zone", type=int, default=1)
    p.add_argument("--out", required=True)
    args = p.parse_args()
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))

    tally = Tally()
    stop = asyncio.Event()
    idle = [asyncio.create_task(idle_connection(args, tally, stop)) for _ in range(args.idle)]
    tasks = set()
    start = time.monotonic()
    zone = args.first_zone
    n = 0
    while time.monotonic() - start < args.seconds:
        t = asyncio.create_task(one_ad(args, tally, zone))
        tasks.add(t)
        t.add_done_callback(tasks.discard)
        zone += 1
        n += 1
        await asyncio.sleep(max(0.0, start + n / args.rate - time.monotonic()))
    await asyncio.gather(*tasks)
    stop.set()
    for t in idle:
        t.cancel()
    await asyncio.gather(*idle, return_exceptions=True)

    summary = {k: v for k, v in vars(tally).items() if k != "latency"}
    summary["latency"] = {
        k: {"count": len(v), "p50": quantile(v, 0.5), "p99": quantile(v, 0.99), "max": max(v, default=0),
            "bound": BOUNDS[k], "over_bound": sum(1 for x in v if x > BOUNDS[k])}
        for k, v in tally.latency.items()}
    with open(args.out, "w") as f:
        json.dump(summary, f)


if __name__ == "__main__":
    asyncio.run(main())
