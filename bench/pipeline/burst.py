#!/usr/bin/env python3
"""Sends N ad requests at the same moment, each on a connection of its own, and
counts the answers that carry an ad. Usage: burst.py PORT BODY_FILE N"""
import asyncio
import sys
import time


async def one(port, request, results):
    start = time.monotonic()
    try:
        reader, writer = await asyncio.open_connection("127.0.0.1", port)
        writer.write(request)
        await writer.drain()
        answer = await reader.read()
        writer.close()
        head, _, body = answer.partition(b"\r\n\r\n")
        ok = head.startswith(b"HTTP/1.1 200")
        results.append((ok and b'"ads":{"' in body, ok, time.monotonic() - start))
    except OSError:
        results.append((False, False, time.monotonic() - start))


async def main():
    port, body_file, n = int(sys.argv[1]), sys.argv[2], int(sys.argv[3])
    body = open(body_file, "rb").read()
    request = (b"POST /ssp_request HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
               b"Content-Length: " + str(len(body)).encode() + b"\r\n\r\n" + body)
    results = []
    await asyncio.gather(*(one(port, request, results) for _ in range(n)))
    with_ad = sum(1 for r in results if r[0])
    answered = sum(1 for r in results if r[1])
    slowest = max(r[2] for r in results)
    print(f"burst of {n}: answered 200 {answered}, with an ad {with_ad}, without {n - with_ad}, "
          f"slowest {slowest:.2f} s")


asyncio.run(main())
