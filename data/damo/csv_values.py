#!/usr/bin/env python3
"""Reads a CSV file with Python's csv module and writes its records as TAB lines.

usage: csv_values.py INPUT OUTPUT

INPUT is read as UTF-8 with an optional byte order mark (utf-8-sig) and
newline='', with csv.reader's default dialect. In each value "\r\n" becomes
"\n", then every LF, CR and TAB a blank; the values of a record are written
joined by TAB, one record per line.
"""
import csv
import sys

with open(sys.argv[1], encoding="utf-8-sig", newline="") as source, \
        open(sys.argv[2], "w", encoding="utf-8", newline="") as target:
    for row in csv.reader(source):
        values = []
        for v in row:
            v = v.replace("\r\n", "\n")
            for c in "\n\r\t":
                v = v.replace(c, " ")
            values.append(v)
        target.write("\t".join(values) + "\n")
