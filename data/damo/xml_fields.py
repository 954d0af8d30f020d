#!/usr/bin/env python3
"""Expected records of the XML input, read with Python's xml.etree.

Usage: xml_fields.py FILE
The file holds <a> with <r id="..."> records, each with optional <name> and
any number of <v>. Prints per record: name, id and the v texts joined by "|",
separated by TAB; a missing name or id, or no v at all, as the two characters \\N. Line feeds,
carriage returns and tabs in texts become blanks.
"""
import sys
import xml.etree.ElementTree as ET


def clean(s):
    return s.replace("\n", " ").replace("\r", " ").replace("\t", " ")


root = ET.parse(sys.argv[1]).getroot()
for r in root.findall("r"):
    name = r.find("name")
    name = "\\N" if name is None else clean(name.text or "")
    rid = r.get("id")
    rid = "\\N" if rid is None else clean(rid)
    vs = r.findall("v")
    vs = "|".join(clean(v.text or "") for v in vs) if vs else "\\N"
    sys.stdout.write(name + "\t" + rid + "\t" + vs + "\n")
