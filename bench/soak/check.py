#!/usr/bin/env python3
"""Compares the raw statistics tables with what the soak traffic saw answered.

Every answered ad request must have left exactly one request row per bidder
(five), every answered beacon one win row, every answered player event one VAST
row; none twice. Rows of requests whose answer never arrived (the service was
killed with them in flight) are allowed and counted. Prints a report; exits 1
when a row is missing or doubled.
"""
import argparse
import collections
import json
import subprocess
import sys
import time


def query(port, database, sql):
    out = subprocess.run(["clickhouse-client", "--port", str(port), "--database", database, "--query", sql],
                         check=True, capture_output=True, text=True).stdout
    return [line.split("\t") for line in out.splitlines() if line]


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--clickhouse-port", type=int, required=True)
    p.add_argument("--database", default="Orvane")
    p.add_argument("summary")
    args = p.parse_args()
    with open(args.summary) as f:
        s = json.load(f)
    q = lambda sql: query(args.clickhouse_port, args.database, sql)
    failures = []

    requests = collections.Counter()
    for zone, bidder, n in q("SELECT zoneid, bidderid, count() FROM ssp_vx_request_stats GROUP BY zoneid, bidderid"):
        requests[(int(zone), int(bidder))] = int(n)
    answered = set(s["ads_answered"])
    missing = [(z, b) for z in answered for b in range(1, 6) if requests[(z, b)] == 0]
    doubled = [k for k, n in requests.items() if n > 1]
    unanswered = sorted({z for z, _ in requests} - answered)
    if missing:
        failures.append("request rows missing for %d (zone, bidder) pairs, e.g. %s" % (len(missing), missing[:5]))
    if doubled:
        failures.append("request rows written twice for %d pairs, e.g. %s" % (len(doubled), doubled[:5]))
    print("ad requests answered: %d (%d with an ad), not answered: %d; request rows: %d; "
          "rows of requests whose answer never arrived: %d zones" % (
              len(answered), len(s["ads_with_ad"]), s["ads_failed"], sum(requests.values()), len(unanswered)))

    responses = collections.Counter()
    for zone, bidder, n in q("SELECT zoneid, bidderid, count() FROM ssp_vx_response_stats GROUP BY zoneid, bidderid"):
        responses[(int(zone), int(bidder))] = int(n)
    winners_missing = [z for z in s["ads_with_ad"] if responses[(z, 1)] == 0]
    doubled = [k for k, n in responses.items() if n > 1]
    if winners_missing:
        failures.append("response rows missing for %d winning bidders" % len(winners_missing))
    if doubled:
        failures.append("response rows written twice for %d pairs, e.g. %s" % (len(doubled), doubled[:5]))
    print("response rows: %d (winning bidders: %d, garbage answers: %d)" % (
        sum(responses.values()), sum(1 for (z, b) in responses if b == 1), sum(1 for (z, b) in responses if b == 4)))

    wins = collections.Counter()
    for request_id, n in q("SELECT toString(request_id), count() FROM ssp_vx_win_stats GROUP BY request_id"):
        wins[request_id] = int(n)
    # Each beacon link is fetched once: a request id has one win row, or none when
    # its beacon went unanswered.
    missing = [r for r in s["beacons"] if wins[r] == 0]
    doubled = [r for r, n in wins.items() if n > 1]
    if missing:
        failures.append("win rows missing for %d beacons" % len(missing))
    if doubled:
        failures.append("win rows written twice for %d request ids" % len(doubled))
    print("beacons answered: %d (failed %d); win rows: %d" % (len(s["beacons"]), s["beacons_failed"], sum(wins.values())))

    events = collections.Counter()
    for zone, event, n in q("SELECT zoneid, event, count() FROM ssp_vx_vast_stats GROUP BY zoneid, event"):
        events[(int(zone), event)] = int(n)
    missing = [(z, e) for z, e in s["events"] if events[(z, e)] == 0]
    doubled = [k for k, n in events.items() if n > 1]
    if missing:
        failures.append("VAST rows missing for %d player events" % len(missing))
    if doubled:
        failures.append("VAST rows written twice for %d (zone, event) pairs" % len(doubled))
    print("player events answered: %d (failed %d); VAST rows: %d; VAST documents served %d, not found %d" % (
        len(s["events"]), s["events_failed"], sum(events.values()), s["vast_docs"], s["vast_docs_missing"]))
    print("billing notices relayed: %d (failed %d); idle connections reopened: %d" % (
        s["notices"], s["notices_failed"], s["idle_reopened"]))
    for kind, l in s["latency"].items():
        print("latency %-7s n=%-6d p50=%.1fms p99=%.1fms max=%.1fms over %.1fs: %d" % (
            kind, l["count"], 1000 * l["p50"], 1000 * l["p99"], 1000 * l["max"], l["bound"], l["over_bound"]))

    if s["slow"]:
        # When they came: next to the run's log of faults, this shows what caused them.
        by_second = collections.Counter(time.strftime("%H:%M:%S", time.localtime(t)) for _, t, _ in s["slow"])
        print("answers past their bound, by second:", ", ".join("%s x%d" % kv for kv in sorted(by_second.items())))

    for f in failures:
        print("FAIL:", f)
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
