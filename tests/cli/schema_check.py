#!/usr/bin/python3
"""Checks kelvaro-cli's JSON output against the published schemas.

    schema_check.py SCHEMA_DIR LABEL FORMAT [KIND] < OUTPUT

FORMAT is json (one array, or for a command that prints one object per line, those lines) or
jsonl (one object per line). Every record must name its shape in its first key "schema", that
shape's schema must exist in SCHEMA_DIR and the record must be valid against it; its keys must
come in the schema's order. With KIND, every record must be of that kind, and there must be at
least one. A failure names the command (LABEL), the record and the field, and the exit status
is 1.
"""

import json
import os
import sys

import jsonschema


def load_schemas(folder):
    """The schemas by the shape their records carry ("kelvaro.device/1")."""
    by_shape = {}
    store = {}
    for name in sorted(os.listdir(folder)):
        if not name.endswith('.schema.json'):
            continue
        with open(os.path.join(folder, name), encoding='utf-8') as f:
            schema = json.load(f)
        jsonschema.Draft202012Validator.check_schema(schema)
        by_shape[schema['properties']['schema']['const']] = schema
        store[schema['$id']] = schema
    return by_shape, store


def records_of(text, form):
    text = text.strip()
    if not text:
        return []
    if form == 'json' and text.startswith('['):
        records = json.loads(text)
        if not isinstance(records, list):
            raise ValueError('not an array')
        return records
    return [json.loads(line) for line in text.splitlines()]


def order_problem(record, schema, where):
    """Keys out of the schema's order, nested device records included."""
    order = list(schema['properties'])
    keys = list(record)
    positions = [order.index(k) for k in keys if k in order]
    if positions != sorted(positions):
        return '%s: keys out of order: %s (the schema orders them %s)' % (
            where, ', '.join(keys), ', '.join(order))
    return None


def local_def(schema, node):
    """The schema a node refers to within its own document (ID#/$defs/NAME), or None."""
    ref = node.get('$ref', '') if isinstance(node, dict) else ''
    document, _, name = ref.partition('#/$defs/')
    if name and document in ('', schema.get('$id')):
        return schema.get('$defs', {}).get(name)
    return None


def nested_order_problems(record, schema, where):
    """Keys out of order in the records of a record's arrays and nested objects (a snapshot's
    devices, a drift's devices and their changes), as their local definitions order them."""
    problems = []
    for key, value in record.items():
        node = schema.get('properties', {}).get(key, {})
        items = local_def(schema, node.get('items')) if isinstance(value, list) else None
        if items is None or 'properties' not in items:
            continue
        for index, item in enumerate(value):
            if not isinstance(item, dict):
                continue
            inner = '%s: field "%s/%d"' % (where, key, index)
            found = order_problem(item, items, inner)
            if found:
                problems.append(found)
            problems.extend(nested_order_problems(
                item, dict(items, **{'$id': schema.get('$id'), '$defs': schema.get('$defs', {})}),
                inner))
    return problems


def main():
    folder, label, form = sys.argv[1:4]
    kind = sys.argv[4] if len(sys.argv) > 4 else None
    by_shape, store = load_schemas(folder)
    resolver_store = dict(store)
    problems = []
    try:
        records = records_of(sys.stdin.read(), form)
    except ValueError as error:
        print('%s: the output is not %s: %s' % (label, form, error), file=sys.stderr)
        return 1
    if kind and not records:
        problems.append('%s: no %s record at all' % (label, kind))
    for number, record in enumerate(records, 1):
        where = '%s: record %d' % (label, number)
        if not isinstance(record, dict):
            problems.append('%s: not an object' % where)
            continue
        shape = record.get('schema')
        keys = list(record)
        if not keys or keys[0] != 'schema':
            problems.append('%s: field "schema" does not come first (keys: %s)' % (
                where, ', '.join(keys)))
        if shape not in by_shape:
            problems.append('%s: field "schema": no published schema for %r' % (where, shape))
            continue
        where = '%s (%s)' % (where, shape)
        if kind and shape != kind:
            problems.append('%s: field "schema": expected %s' % (where, kind))
        schema = by_shape[shape]
        resolver = jsonschema.RefResolver.from_schema(schema, store=resolver_store)
        validator = jsonschema.Draft202012Validator(schema, resolver=resolver)
        for error in sorted(validator.iter_errors(record), key=lambda e: list(e.absolute_path)):
            field = '/'.join(str(p) for p in error.absolute_path) or '(the record)'
            problems.append('%s: field "%s": %s' % (where, field, error.message))
        found = order_problem(record, schema, where)
        if found:
            problems.append(found)
        device_fields = schema.get('$defs', {}).get('fields') or \
            by_shape['kelvaro.device/1']['$defs']['fields']
        for nested in ('device', 'verified_device'):
            if isinstance(record.get(nested), dict):
                found = order_problem(record[nested], device_fields, '%s: field "%s"' % (
                    where, nested))
                if found:
                    problems.append(found)
        problems.extend(nested_order_problems(record, schema, where))
    for problem in problems:
        print(problem, file=sys.stderr)
    return 1 if problems else 0


if __name__ == '__main__':
    sys.exit(main())
