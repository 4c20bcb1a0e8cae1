#!/usr/bin/env python3
"""Checks JSON Lines on standard input against a JSON Schema.

Usage: validate_json.py SCHEMA < lines
Prints one line per object, its "file" as the bytes it names, escaped by
Python's repr (so a test can compare them), and exits 1 at the first line that
is not one JSON object the schema accepts.
"""
import json
import sys

import jsonschema

schema = json.load(open(sys.argv[1]))
validator = jsonschema.Draft202012Validator(schema)
for number, line in enumerate(sys.stdin.buffer, 1):
    try:
        obj = json.loads(line)
        validator.validate(obj)
    except ValueError as e:
        print(f"line {number}: not JSON: {e}", file=sys.stderr)
        sys.exit(1)
    except jsonschema.ValidationError as e:
        print(f"line {number}: {e.message} at {list(e.absolute_path)}", file=sys.stderr)
        sys.exit(1)
    name = bytes.fromhex(obj["file_hex"]) if "file_hex" in obj else obj["file"].encode()
    print(repr(name))
