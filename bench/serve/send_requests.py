#!/usr/bin/python3
"""Sends every request of a JSON Lines file once to a velmar service's
/v1/group, over a few keep-alive connections, and exits with 1 when any
answer is not 200. For counting the service's instructions a request, where
a load generator that runs for a fixed time will not do.

    send_requests.py PORT REQUESTS.jsonl [CONNECTIONS]
"""

import http.client
import sys
import threading


def send(port: int, lines: list[str], failures: list[int]) -> None:
    """POSTs each line on one keep-alive connection, counting the answers that are not 200."""
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=600)
    for line in lines:
        connection.request("POST", "/v1/group", body=line.encode(), headers={"Content-Type": "application/json"})
        response = connection.getresponse()
        response.read()
        if response.status != 200:
            failures.append(response.status)
    connection.close()


def main() -> int:
    port = int(sys.argv[1])
    with open(sys.argv[2], encoding="utf-8") as file:
        lines = [line for line in file.read().splitlines() if line]
    connections = int(sys.argv[3]) if len(sys.argv) > 3 else 4
    failures: list[int] = []
    threads = [threading.Thread(target=send, args=(port, lines[start::connections], failures))
               for start in range(connections)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    if failures:
        print(f"send_requests: {len(failures)} of {len(lines)} requests failed", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
