#!/usr/bin/env python3
"""Checks a running `velmar serve` over HTTP against recorded answers.

    check_serve.py PORT PAGE_DIR SCHEMA [REQUESTS EXPECTED]...

Waits until /healthz says ready, then, on one keep-alive connection to
127.0.0.1:PORT: each REQUESTS file posted whole as JSON Lines must come back
as EXPECTED byte for byte, and each of its requests posted alone as JSON must
come back as its line of EXPECTED; /v1/schema must be SCHEMA's bytes; the
checking page's files (index.html, page.css, page.js in PAGE_DIR) must come
back as they are. Prints one line per failure and exits 1 if there was any.
scripts/test-windows runs it against velmar.exe under wine.
"""

import http.client
import sys
import time
from pathlib import Path


def fetch(connection: http.client.HTTPConnection, method: str, path: str, body: bytes | None = None,
          content_type: str | None = None) -> tuple[int, str, bytes]:
    """Sends one request and returns the status, the content type and the body."""
    headers = {"Content-Type": content_type} if content_type else {}
    connection.request(method, path, body=body, headers=headers)
    response = connection.getresponse()
    return response.status, response.getheader("Content-Type", ""), response.read()


def wait_until_ready(port: int, seconds: float) -> str | None:
    """Polls /healthz until it answers ready; returns the last problem otherwise."""
    deadline = time.monotonic() + seconds
    problem = "no answer"
    while time.monotonic() < deadline:
        try:
            connection = http.client.HTTPConnection("127.0.0.1", port, timeout=5)
            status, _, body = fetch(connection, "GET", "/healthz")
            connection.close()
            if status == 200 and b'"ready"' in body:
                return None
            problem = f"/healthz answered {status} {body[:200]!r}"
        except OSError as error:
            problem = f"/healthz: {error}"
        time.sleep(0.2)
    return problem


def shown(data: bytes) -> str:
    """A short printable form of a body for a failure message."""
    return repr(data[:300]) + (f"... ({len(data)} bytes)" if len(data) > 300 else "")


def main(arguments: list[str]) -> int:
    if len(arguments) < 3 or len(arguments) % 2 != 1:
        print(__doc__, file=sys.stderr)
        return 2
    port = int(arguments[0])
    page = Path(arguments[1])
    schema = Path(arguments[2]).read_bytes()
    pairs = [(Path(arguments[i]), Path(arguments[i + 1])) for i in range(3, len(arguments), 2)]
    failures: list[str] = []

    problem = wait_until_ready(port, 60)
    if problem:
        print(f"FAIL the service did not become ready: {problem}")
        return 1
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=60)
    answered = 0
    for requests_path, expected_path in pairs:
        requests = requests_path.read_bytes()
        expected = expected_path.read_bytes()
        status, content_type, body = fetch(connection, "POST", "/v1/group", requests, "application/x-ndjson")
        if status != 200 or content_type != "application/x-ndjson" or body != expected:
            failures.append(f"{requests_path.name} as JSON Lines: {status} {content_type}, "
                            f"{shown(body)} instead of {shown(expected)}")
        answered += body.count(b"\n") if status == 200 else 0
        lines = [line for line in requests.split(b"\n") if line.strip(b" \t\r")]
        answers = expected.split(b"\n")[:-1]
        if len(lines) != len(answers):
            failures.append(f"{requests_path.name}: {len(lines)} requests but {len(answers)} recorded answers")
            continue
        for number, (request, answer) in enumerate(zip(lines, answers), start=1):
            status, content_type, body = fetch(connection, "POST", "/v1/group", request, "application/json")
            if status != 200 or content_type != "application/json" or body != answer:
                failures.append(f"{requests_path.name} request {number} alone: {status} {content_type}, "
                                f"{shown(body)} instead of {shown(answer)}")
            answered += 1
    status, _, body = fetch(connection, "GET", "/v1/schema")
    if status != 200 or body != schema:
        failures.append(f"/v1/schema: {status}, {shown(body)} instead of {shown(schema)}")
    for url, name, expected_type in [("/", "index.html", "text/html"), ("/page.css", "page.css", "text/css"),
                                     ("/page.js", "page.js", "text/javascript")]:
        status, content_type, body = fetch(connection, "GET", url)
        if status != 200 or not content_type.startswith(expected_type) or body != (page / name).read_bytes():
            failures.append(f"{url}: {status} {content_type}, not the page's {name}")
    connection.close()

    for failure in failures:
        print(f"FAIL {failure}")
    print(f"{answered} answers over HTTP, {len(failures)} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
