#!/usr/bin/python3
"""Expands iCalendar files with python3-recurring-ical-events, the second
opinion the agenda's occurrences are checked against.

usage: peer_occurrences.py FIRST_DAY DAYS FILE...

Prints a JSON array of {title, start, end, all_day} for every occurrence
overlapping the local days FIRST_DAY .. FIRST_DAY + DAYS - 1 of the zone in
TZ, with start and end in UTC as the store writes them; an all-day
occurrence runs from the local midnight of its first day to that of the day
after its last.
"""
import datetime
import json
import os
import sys
import zoneinfo

import icalendar
import recurring_ical_events

UTC = datetime.timezone.utc


def local_midnight(day, zone):
    return datetime.datetime.combine(day, datetime.time(), zone)


def stamp(moment):
    return moment.astimezone(UTC).strftime("%Y-%m-%dT%H:%M:%S+00:00")


def main():
    zone = zoneinfo.ZoneInfo(os.environ["TZ"])
    first = datetime.date.fromisoformat(sys.argv[1])
    days = int(sys.argv[2])
    window = (local_midnight(first, zone), local_midnight(first + datetime.timedelta(days=days), zone))
    out = []
    for path in sys.argv[3:]:
        with open(path, "rb") as f:
            calendar = icalendar.Calendar.from_ical(f.read())
        for event in recurring_ical_events.of(calendar).between(*window):
            start = event["DTSTART"].dt
            end = event["DTEND"].dt if "DTEND" in event else start + event["DURATION"].dt
            all_day = not isinstance(start, datetime.datetime)
            if all_day:
                start, end = local_midnight(start, zone), local_midnight(end, zone)
            out.append({"title": str(event["SUMMARY"]), "start": stamp(start), "end": stamp(end), "all_day": all_day})
    json.dump(out, sys.stdout, indent=1)


main()
