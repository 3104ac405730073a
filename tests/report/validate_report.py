#!/usr/bin/python3
"""Checks JSON reports against the report's schema: validate_report.py SCHEMA FILE...

Strict RFC 8259: UTF-8 only, no duplicate member, no NaN or Infinity. Exits 1 with the reason
on the first document that fails."""
import json
import sys

import jsonschema


def no_duplicates(pairs):
    keys = [key for key, _ in pairs]
    if len(keys) != len(set(keys)):
        raise ValueError("duplicate member in %r" % keys)
    return dict(pairs)


def no_constant(name):
    raise ValueError("%s is not JSON" % name)


def load(path):
    with open(path, "rb") as f:
        text = f.read().decode("utf-8")
    return json.loads(text, object_pairs_hook=no_duplicates, parse_constant=no_constant)


def main():
    schema = load(sys.argv[1])
    validator_class = jsonschema.validators.validator_for(schema)
    validator_class.check_schema(schema)
    validator = validator_class(schema)
    for path in sys.argv[2:]:
        try:
            document = load(path)
        except (UnicodeDecodeError, ValueError) as error:
            print("%s: not a JSON document: %s" % (path, error))
            return 1
        errors = sorted(validator.iter_errors(document), key=lambda e: list(e.path))
        if errors:
            for error in errors:
                print("%s: %s at %s" % (path, error.message, "/".join(map(str, error.path))))
            return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
