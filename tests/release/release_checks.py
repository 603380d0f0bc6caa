"""What the release checks share: the faults they gather, each with its
line, and how they end on them (every fault printed, exit status 1)."""
import hashlib
import sys

faults = []


def expect(condition, text):
    if not condition:
        faults.append(text)
    return condition


def sha256(data):
    return hashlib.sha256(data).hexdigest()


def end_on_faults():
    for fault in faults:
        print("FAIL " + fault)
    if faults:
        sys.exit(1)
