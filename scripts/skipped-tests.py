#!/usr/bin/env python3
"""Says which tests a CTest run skipped and why, from its JUnit report (ctest --output-junit).

GoogleTest writes a skip's reason between the "<file>:<line>: Skipped" line and the test's
"[  SKIPPED ]" line; tests skipped for one reason are listed together under it.
"""
import re
import sys
import xml.etree.ElementTree as ElementTree

REASON = re.compile(r":\d+: Skipped\n(.*?)\[  SKIPPED \]", re.S)


def main(report):
    try:
        cases = ElementTree.parse(report).getroot().iter("testcase")
    except (OSError, ElementTree.ParseError) as error:
        print(f"skipped-tests: cannot read {report}: {error}", file=sys.stderr)
        return 1
    by_reason = {}
    for case in cases:
        if case.find("skipped") is None:
            continue
        output = case.findtext("system-out") or ""
        found = REASON.search(output)
        reason = " ".join(found.group(1).split()) if found and found.group(1).strip() else "(no reason given)"
        by_reason.setdefault(reason, []).append(case.get("name"))
    if not by_reason:
        print("No test was skipped.")
        return 0
    total = sum(len(names) for names in by_reason.values())
    print(f"{total} test{'s' if total != 1 else ''} skipped:")
    for reason, names in sorted(by_reason.items(), key=lambda item: (-len(item[1]), item[0])):
        print(f"  {reason} ({len(names)}):")
        for name in sorted(names):
            print(f"    {name}")
    return 0


if __name__ == "__main__":
    if len(sys.argv) != 2:
        print("usage: skipped-tests.py <ctest JUnit report>", file=sys.stderr)
        sys.exit(2)
    sys.exit(main(sys.argv[1]))
