#!/usr/bin/python3
"""Reads workbooks with openpyxl and prints, as JSON, each file's sheet names and cells
([data type, value] per cell, row by row). Usage: read_xlsx.py FILE.xlsx ..."""
import json
import sys
import warnings

import openpyxl

out = {}
for path in sys.argv[1:]:
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        wb = openpyxl.load_workbook(path)
    sheets = {}
    for ws in wb.worksheets:
        sheets[ws.title] = [[[c.data_type, c.value] for c in row] for row in ws.iter_rows()]
    out[path] = {"sheetnames": wb.sheetnames, "sheets": sheets,
                 "warnings": [str(w.message) for w in caught]}
json.dump(out, sys.stdout, default=str)
