#!/usr/bin/env python3
"""Bidders that fail, for the overload run: one asyncio server on one port.

The path of a call picks the failure:
  /late   answers a bid after --late-ms (past the ad request's tmax)
  /reset  reads the call, then closes with a reset (SO_LINGER 0)
  /stall  reads the call and never answers; closes when the caller does
Several copies may share the port (--reuse-port), so the stand-in is not what
limits the rate.
"""
import argparse
import asyncio
import socket
import struct
import sys

BID = (b'{"id":"late","seatbid":[{"seat":"s","bid":[{"impid":"1","price":1,"adid":"late","cid":"c1",'
       b'"adm":"<div>late</div>","nurl":"https://dsp.example/win?p=${AUCTION_PRICE}"}]}],"cur":"USD"}')


async def read_request(reader):
    head = await reader.readuntil(b"\r\n\r\n")
    lines = head.decode("latin-1").split("\r\n")
    target = lines[0].split(" ")[1] if " " in lines[0] else "/"
    length = 0
    for line in lines[1:]:
        name, _, value = line.partition(":")
        if name.strip().lower() == "content-length":
            length = int(value.strip())
    if length:
        await reader.readexactly(length)
    return target.split("?", 1)[0]


async def serve(reader, writer, late_ms):
    try:
        while True:
            try:
                path = await read_request(reader)
            except (asyncio.IncompleteReadError, asyncio.LimitOverrunError, ConnectionError, ValueError):
                return
            if path == "/reset":
                sock = writer.get_extra_info("socket")
                sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
                writer.transport.abort()
                return
            if path == "/stall":
                # Whatever else comes is read and dropped until the caller gives up.
                while await reader.read(65536):
                    pass
                return
            if path == "/late":
                await asyncio.sleep(late_ms / 1000)
                writer.write(b"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: %d\r\n\r\n"
                             % len(BID) + BID)
            else:
                writer.write(b"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n")
            await writer.drain()
    except ConnectionError:
        pass
    finally:
        writer.close()


async def main():
    p = argparse.ArgumentParser()
    p.add_argument("--port", type=int, required=True)
    p.add_argument("--late-ms", type=int, default=1000)
    p.add_argument("--reuse-port", action="store_true")
    args = p.parse_args()
    server = await asyncio.start_server(lambda r, w: serve(r, w, args.late_ms), "127.0.0.1", args.port,
                                        backlog=4096, reuse_port=args.reuse_port, limit=1 << 20)
    async with server:
        await server.serve_forever()


if __name__ == "__main__":
    try:
        asyncio.run(main())
    except KeyboardInterrupt:
        sys.exit(0)
