#!/usr/bin/env python3
"""The blob host's blip, for bench/herd_bench.sh: the answer nginx asks for before it serves a
blob (its auth_request module), on loopback.

From its start, every request is held unanswered, as an origin behind a CDN hangs when it is
overloaded, until --hold-requests requests are held or --hold-seconds have passed since the
first; then all of them are refused at the same moment (403, which nginx turns into 503 with
"Retry-After"), and from then on every request is let through (204), and nginx sends the blob
itself. That is how launchers that failed together come to retry together: without spread
waits, the second wave of requests arrives within milliseconds.

It ends on SIGTERM or SIGINT, or after --max-seconds; nginx's access log tells what happened.

  blip.py --listen PORT [--hold-requests N] [--hold-seconds S] [--max-seconds S]
"""

import argparse
import asyncio
import signal
import sys


class Blip:
    def __init__(self, args):
        self.args = args
        self.held = []
        self.over = False
        self.started = False

    async def outcome(self):
        """Waits while the blip lasts; True when the request is to be refused."""
        if self.over:
            return False
        loop = asyncio.get_running_loop()
        if not self.started:
            self.started = True
            loop.call_later(self.args.hold_seconds, self.release)
        future = loop.create_future()
        self.held.append(future)
        if len(self.held) >= self.args.hold_requests:
            self.release()
        return await future

    def release(self):
        if self.over:
            return
        self.over = True
        for future in self.held:
            if not future.done():
                future.set_result(True)

    async def serve(self, reader, writer):
        try:
            while True:
                try:
                    await reader.readuntil(b"\r\n\r\n")
                except asyncio.IncompleteReadError:
                    return
                if await self.outcome():
                    writer.write(b"HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n")
                else:
                    writer.write(b"HTTP/1.1 204 No Content\r\n\r\n")
                await writer.drain()
        except (ConnectionError, asyncio.LimitOverrunError):
            return
        finally:
            writer.close()


async def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--listen", type=int, required=True)
    parser.add_argument("--hold-requests", type=int, default=1000)
    parser.add_argument("--hold-seconds", type=float, default=5.0)
    parser.add_argument("--max-seconds", type=float, default=300.0)
    args = parser.parse_args()

    blip = Blip(args)
    server = await asyncio.start_server(blip.serve, "127.0.0.1", args.listen, backlog=4096)
    loop = asyncio.get_running_loop()
    stop = loop.create_future()
    for sig in (signal.SIGTERM, signal.SIGINT):
        loop.add_signal_handler(sig, lambda: stop.done() or stop.set_result(None))
    print("ready", flush=True)
    try:
        await asyncio.wait_for(stop, args.max_seconds)
    except asyncio.TimeoutError:
        print("blip: --max-seconds passed", file=sys.stderr)
    blip.release()
    server.close()


if __name__ == "__main__":
    asyncio.run(main())
