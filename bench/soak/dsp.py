#!/usr/bin/env python3
"""Stand-in bidders for the soak run, one asyncio server on one port.

The path of a call picks the behaviour:
  /banner   a banner bid (price from the query, default 1)
  /video    a video bid whose adm is a VAST 3.0 inline document
  /nobid    204
  /slow     answers a bid after --slow-ms (past the request's tmax)
  /reset    reads the call and closes the connection without a word
  /garbage  200 with a body that is not JSON
  /win, /bill  the notices the service relays: 200, empty
Keep-alive is honoured, as a bidder's is.
"""
import argparse
import asyncio
import json
import socket
import struct
import sys
from urllib.parse import urlsplit, parse_qs

VAST = (
    '<?xml version="1.0" encoding="UTF-8"?><VAST version="3.0"><Ad id="soak"><InLine>'
    '<AdSystem>soak</AdSystem><AdTitle>soak</AdTitle>'
    '<Impression><![CDATA[https://dsp.example/imp]]></Impression>'
    '<Creatives><Creative><Linear><Duration>00:00:15</Duration>'
    '<TrackingEvents><Tracking event="start"><![CDATA[https://dsp.example/start]]></Tracking>'
    '<Tracking event="complete"><![CDATA[https://dsp.example/complete]]></Tracking></TrackingEvents>'
    '<MediaFiles><MediaFile delivery="progressive" type="video/mp4" width="640" height="360">'
    '<![CDATA[https://cdn.example/soak.mp4]]></MediaFile></MediaFiles>'
    '</Linear></Creative></Creatives></InLine></Ad></VAST>')


def bid_answer(request, port, price, adm):
    imp = request["imp"][0]["id"] if request.get("imp") else "1"
    notice = "http://127.0.0.1:%d" % port
    return json.dumps({
        "id": request.get("id", ""),
        "cur": "USD",
        "seatbid": [{"seat": "soak", "bid": [{
            "id": "b1", "impid": imp, "price": price, "adid": "a1", "cid": "c1", "crid": "cr1",
            "adm": adm,
            "nurl": notice + "/win?p=${AUCTION_PRICE}",
            "burl": notice + "/bill?p=${AUCTION_PRICE}",
        }]}],
    }).encode()


async def read_request(reader):
    head = await reader.readuntil(b"\r\n\r\n")
    lines = head.decode("latin-1").split("\r\n")
    method, target, _ = lines[0].split(" ", 2)
    headers = {}
    for line in lines[1:]:
        if ":" in line:
            k, v = line.split(":", 1)
            headers[k.strip().lower()] = v.strip()
    body = b""
    if "content-length" in headers:
        body = await reader.readexactly(int(headers["content-length"]))
    return method, target, headers, body


def answer(status, body=b"", ctype="application/json"):
    reason = {200: "OK", 204: "No Content"}.get(status, "OK")
    head = "HTTP/1.1 %d %s\r\nContent-Length: %d\r\n" % (status, reason, len(body))
    if body:
        head += "Content-Type: %s\r\n" % ctype
    return head.encode() + b"\r\n" + body


async def serve(reader, writer, args):
    try:
        while True:
            try:
                _, target, headers, body = await read_request(reader)
            except (asyncio.IncompleteReadError, ConnectionError, asyncio.LimitOverrunError):
                return
            url = urlsplit(target)
            path = url.path
            query = parse_qs(url.query)
            price = float(query.get("price", ["1"])[0])
            if path == "/reset":
                sock = writer.get_extra_info("socket")
                # Linger 0: the close sends a reset, not a graceful end.
                sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
                writer.close()
                return
            if path in ("/banner", "/video", "/slow"):
                request = json.loads(body or b"{}")
                adm = VAST if path == "/video" else '<div><a href="https://adv.example/">Ad</a></div>'
                if path == "/slow":
                    await asyncio.sleep(args.slow_ms / 1000)
                out = answer(200, bid_answer(request, args.port, price, adm))
            elif path == "/nobid":
                out = answer(204)
            elif path == "/garbage":
                out = answer(200, b"<html>not a bid</html>", "text/html")
            else:
                out = answer(200)
            writer.write(out)
            await writer.drain()
            if headers.get("connection", "").lower() == "close":
                return
    except ConnectionError:
        pass
    finally:
        writer.close()


async def main():
    p = argparse.ArgumentParser()
    p.add_argument("--port", type=int, required=True)
    p.add_argument("--slow-ms", type=int, default=1000)
    args = p.parse_args()
    server = await asyncio.start_server(lambda r, w: serve(r, w, args), "127.0.0.1", args.port,
                                        backlog=1024, limit=1 << 20)
    async with server:
        await server.serve_forever()


if __name__ == "__main__":
    try:
        asyncio.run(main())
    except KeyboardInterrupt:
        sys.exit(0)
