"""A name as the kit quotes it in a one-line message: in double quotes, with
\\" and \\\\ escaped and control characters shown as \\n, \\r, \\t or \\xNN (upper
case, as tools/common/arguments.sh shows them), so that the message stays
one line. Shared by ./kit report (tools/report/) and replay.sh's check of a
recording (tests/replay/trace_inputs.py)."""


def quoted(text):
    out = []
    for c in text:
        if c in '"\\':
            out.append("\\" + c)
        elif ord(c) < 0x20 or ord(c) == 0x7F:
            out.append({"\n": "\\n", "\r": "\\r", "\t": "\\t"}.get(c, "\\x%02X" % ord(c)))
        else:
            out.append(c)
    return '"' + "".join(out) + '"'
