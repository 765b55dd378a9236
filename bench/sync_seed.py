#!/usr/bin/env python3
"""Fills a CalDAV calendar with COUNT one-hour events for the sync bench.

    bench/sync_seed.py CALENDAR_URL USER PASSWORD COUNT

Creates the calendar (MKCALENDAR) when it is missing, then PUTs each event
as its own resource over one keep-alive connection.
"""
import base64
import http.client
import sys
import urllib.parse
from datetime import datetime, timedelta, timezone


def main():
    url, user, password, count = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
    parts = urllib.parse.urlsplit(url)
    conn = http.client.HTTPConnection(parts.hostname, parts.port)
    auth = "Basic " + base64.b64encode(f"{user}:{password}".encode()).decode()
    conn.request("MKCALENDAR", parts.path, headers={"Authorization": auth})
    conn.getresponse().read()
    start = datetime.now(timezone.utc).replace(minute=0, second=0, microsecond=0) - timedelta(days=180)
    for i in range(count):
        begin = start + timedelta(hours=9 * i)
        stamp = "%Y%m%dT%H%M%SZ"
        body = (
            "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//pellor bench//EN\r\nBEGIN:VEVENT\r\n"
            f"UID:bench-{i}@example.org\r\nDTSTAMP:{start.strftime(stamp)}\r\n"
            f"DTSTART:{begin.strftime(stamp)}\r\nDTEND:{(begin + timedelta(hours=1)).strftime(stamp)}\r\n"
            f"SUMMARY:Bench event {i}\r\nLOCATION:Room {i % 40}\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n"
        )
        conn.request("PUT", f"{parts.path.rstrip('/')}/bench-{i}.ics", body=body.encode(),
                     headers={"Authorization": auth, "Content-Type": "text/calendar"})
        response = conn.getresponse()
        response.read()
        if response.status not in (201, 204):
            sys.exit(f"PUT bench-{i}: {response.status}")


if __name__ == "__main__":
    main()
