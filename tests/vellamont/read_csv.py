"""Reads a CSV file as a spreadsheet program would and prints its cells as JSON.

Usage: read_csv.py FILE. Prints {"bom": bool, "rows": [[cell, ...], ...]}. The file is decoded as UTF-8 with
an optional byte-order mark; quoting must be strict, so a badly quoted field fails the read.
"""
import csv
import json
import sys


def main(path):
    with open(path, "rb") as raw:
        bom = raw.read(3) == b"\xef\xbb\xbf"
    with open(path, newline="", encoding="utf-8-sig") as f:
        rows = list(csv.reader(f, dialect="excel", strict=True))
    json.dump({"bom": bom, "rows": rows}, sys.stdout, ensure_ascii=True)


if __name__ == "__main__":
    main(sys.argv[1])
