"""The report drawn: the Timeline's lanes (model.py), an inline SVG of them,
the tables of where the time went and the page around them. It reads no
file but the screenshots it embeds."""
import base64
import html
import re

from model import PAGE_WRITTEN

# A wait for the device this long is drawn; shorter ones count in the total only.
WAIT_DRAWN_MS = 20


class Lane:
    """One row of the timeline: marks at points, spans, or a progress curve."""

    def __init__(self, label, colour):
        self.label = label
        self.colour = colour
        self.marks = []          # (ms, tooltip, caption or "")
        self.spans = []          # (start ms, end ms, tooltip, caption or "")
        self.curve = []          # (ms, share done 0..1), for a progress lane
        self.note = ""           # shown after the label, e.g. a count
        self.total_ms = 0.0      # the time it stands for, when its spans do not show it all


def lanes_of(timeline):
    lanes = []
    by_kind = {}

    def lane(label, colour):
        if label not in by_kind:
            by_kind[label] = Lane(label, colour)
            lanes.append(by_kind[label])
        return by_kind[label]

    pauses = lane("pauses", "#9e9e9e")
    for start, end in timeline.pauses:
        pauses.spans.append((start, end, "pause of %.0f ms" % (end - start),
                             "%.1f s" % ((end - start) / 1000) if end - start >= 900 else ""))
    pauses.note = "%d, %s in all" % (len(timeline.pauses), seconds(sum(e - s for s, e in timeline.pauses)))

    if timeline.person:
        person = lane("waits for a person", "#fdbf6f")
        for start, end in timeline.person:
            person.spans.append((start, end, "the program waited %.0f ms for a person (a box, a question, "
                                 "a new Update Firmware)" % (end - start),
                                 "%.1f s" % ((end - start) / 1000) if end - start >= 900 else ""))
        person.note = "%d, %s in all" % (len(timeline.person), seconds(sum(e - s for s, e in timeline.person)))

    if timeline.waits:
        waits = lane("waits for the device", "#bdbdbd")
        for start, end in timeline.waits:
            if end - start >= WAIT_DRAWN_MS:
                waits.spans.append((start, end, "queue empty for %.1f ms" % (end - start), ""))
        waits.total_ms = sum(e - s for s, e in timeline.waits)
        waits.note = "%s in all, %d waits" % (seconds(waits.total_ms), len(timeline.waits))

    bus = lane("re-enumeration", "#6a3d9a")
    off_since = None
    for ms, text in timeline.bus:
        if text.startswith("leaves"):
            off_since = ms
        elif off_since is not None:
            bus.spans.append((off_since, ms, "off the bus %.0f ms, then %s" % (ms - off_since, text),
                              "re-enumerating " + seconds(ms - off_since)))
            off_since = None
    handles = lane("open / close", "#6a3d9a")
    for ms, text in timeline.calls:
        if text.startswith("open ") or text.startswith("close "):
            handles.marks.append((ms, "%.3f ms  %s" % (ms, text), text.split(" ")[0]))

    page_programs = []
    erase_starts = []
    for ms, kind, detail, reply in timeline.packets:
        tooltip = "%.3f ms  %s%s -> %s" % (ms, kind, ": " + detail if detail else "", reply)
        if kind == "page-program":
            page_programs.append(ms)
            continue
        if kind == "write-half":
            written = PAGE_WRITTEN.search(detail)
            if written:
                pages = lane("page writes, CRC", "#e31a1c")
                pages.marks.append((ms, tooltip, "%s:%s" % written.groups()))
            continue
        this = lane(kind, COLOURS.get(kind, "#1f78b4"))
        if kind == "chip-erase":
            erase_starts.append(ms)
        this.marks.append((ms, tooltip, short_caption(kind, detail)))

    if erase_starts:
        erase = by_kind["chip-erase"]
        for start in erase_starts:
            done = [ms for ms in timeline.erase_done if ms >= start]
            end = done[0] if done else timeline.end_ms
            erase.spans.append((start, end, "chip erase busy for %.0f ms" % (end - start),
                                "busy " + seconds(end - start)))
    if page_programs:
        curve = lane("page programs", "#33a02c")
        for n, ms in enumerate(page_programs, 1):
            curve.curve.append((ms, n / len(page_programs)))
        curve.note = "%d in %s" % (len(page_programs), seconds(page_programs[-1] - page_programs[0]))
    if "chip-erase" in by_kind and "read-status" in by_kind:
        by_kind["chip-erase"].note = "%d, polled by %d read-status" % (len(erase_starts), len(by_kind["read-status"].marks))
    for this in lanes:
        if not this.note and this.marks:
            this.note = str(len(this.marks))
    return [l for l in lanes if l.marks or l.spans or l.curve or l.total_ms]


COLOURS = {
    "select-speed": "#ff7f00", "fpga-mode": "#b15928", "write-enable": "#1f78b4",
    "chip-erase": "#fb9a99", "read-status": "#a6cee3", "enter-bootloader": "#b15928",
    "get-info": "#1f78b4", "set-keys": "#ff7f00", "select-page": "#a6cee3",
    "erase-page": "#fb9a99", "write-signature": "#e31a1c", "reset": "#6a3d9a",
}


def seconds(ms):
    """A duration for people: seconds with one decimal, or milliseconds under one second."""
    return "%.1f s" % (ms / 1000) if ms >= 1000 else "%.0f ms" % ms


def short_caption(kind, detail):
    """What a mark says under it, for the few packets that tell a step."""
    if kind == "fpga-mode":
        return "released" if "released" in detail else "held in reset" if "reset" in detail else detail
    if kind == "write-signature":
        match = re.search(r"signature ([0-9A-F]{4})", detail)
        return "signature " + match.group(1) if match else "signature"
    if kind in ("select-speed", "write-enable", "enter-bootloader", "get-info", "set-keys", "reset"):
        return kind
    return ""


# ---------------------------------------------------------------- drawing it

WIDTH = 1000
LABEL_W = 190
PLOT_W = WIDTH - LABEL_W - 20
ROW_H = 30
CURVE_H = 90


def caption_svg(x, y, text):
    """A caption beside a mark, to its left near the right end of the plot."""
    anchor = ' text-anchor="end"' if x > WIDTH - 80 else ""
    return '<text x="%.1f" y="%d" class="caption"%s>%s</text>' % (x + (-2 if anchor else 2), y, anchor, html.escape(text))


def svg_timeline(lanes, start_ms, end_ms):
    """The lanes between start_ms and end_ms, drawn to the page's width."""
    end_ms = max(end_ms, start_ms + 1.0)
    x = lambda ms: LABEL_W + PLOT_W * (min(max(ms, start_ms), end_ms) - start_ms) / (end_ms - start_ms)
    inside = lambda ms: start_ms <= ms <= end_ms
    parts = []
    y = 24
    for lane in lanes:
        height = CURVE_H if lane.curve else ROW_H
        label = html.escape(lane.label)
        parts.append('<text x="6" y="%d" class="label">%s</text>' % (y + 14, label))
        if lane.note:
            parts.append('<text x="6" y="%d" class="note">%s</text>' % (y + 26, html.escape(lane.note)))
        parts.append('<line x1="%d" y1="%d" x2="%d" y2="%d" class="rule"/>' % (LABEL_W, y + height, WIDTH - 20, y + height))
        for start, end, tooltip, caption in lane.spans:
            if end < start_ms or start > end_ms:
                continue
            parts.append('<rect x="%.1f" y="%d" width="%.1f" height="%d" fill="%s"><title>%s</title></rect>'
                         % (x(start), y + 6, max(x(end) - x(start) - 1, 1.5), 12, lane.colour, html.escape(tooltip)))
            if caption and x(end) - x(start) >= 6 * len(caption):
                parts.append(caption_svg(x(start), y + 28, caption))
        last_caption_x = -1000.0
        for ms, tooltip, caption in lane.marks:
            if not inside(ms):
                continue
            parts.append('<rect x="%.1f" y="%d" width="2" height="14" fill="%s"><title>%s</title></rect>'
                         % (x(ms) - 1, y + 5, lane.colour, html.escape(tooltip)))
            left = x(ms) - (6 * len(caption) if x(ms) > WIDTH - 80 else 0)
            if caption and left - last_caption_x > 70:
                parts.append(caption_svg(x(ms), y + 28, caption))
                last_caption_x = x(ms)
        if lane.curve:
            shown = [(ms, share) for ms, share in lane.curve if inside(ms)]
            points = " ".join("%.1f,%.1f" % (x(ms), y + height - 4 - (height - 12) * share) for ms, share in thin(shown))
            parts.append('<polyline points="%s" fill="none" stroke="%s" stroke-width="2.5"><title>%s</title></polyline>'
                         % (points, lane.colour, html.escape(lane.label + ": " + lane.note)))
            parts.append('<text x="%d" y="%d" class="note">100%%</text>' % (LABEL_W - 30, y + 12))
            parts.append('<text x="%d" y="%d" class="note">0%%</text>' % (LABEL_W - 20, y + height - 2))
        y += height + 8
    axis = ['<line x1="%d" y1="%d" x2="%d" y2="%d" class="axis"/>' % (LABEL_W, y, WIDTH - 20, y)]
    step = tick_step(end_ms - start_ms)
    t = start_ms - start_ms % step
    while t <= end_ms:
        if t >= start_ms:
            axis.append('<line x1="%.1f" y1="%d" x2="%.1f" y2="%d" class="grid"/>' % (x(t), 16, x(t), y + 4))
            axis.append('<text x="%.1f" y="%d" class="tick">%g s</text>' % (x(t) - 6, y + 18, t / 1000))
        t += step
    height = y + 28
    return ('<svg width="%d" height="%d" viewBox="0 0 %d %d" class="timeline">'
            % (WIDTH, height, WIDTH, height) + "".join(axis) + "".join(parts) + "</svg>")


def thin(curve, most=600):
    """At most `most` points of a long curve, keeping the first and the last."""
    if len(curve) <= most:
        return curve
    stride = len(curve) / (most - 1)
    return [curve[int(i * stride)] for i in range(most - 1)] + [curve[-1]]


def tick_step(end_ms):
    for step in (100, 200, 500, 1000, 2000, 5000, 10000, 20000, 60000):
        if end_ms / step <= 12:
            return step
    return 120000


def data_uri(path):
    with open(path, "rb") as f:
        return "data:image/png;base64," + base64.b64encode(f.read()).decode("ascii")


STYLE = """
body { font-family: sans-serif; margin: 24px; color: #222; max-width: 1070px; }
h1 { font-size: 22px; } h2 { font-size: 19px; margin-top: 36px; border-bottom: 1px solid #ccc; }
.warning { background: #fff3cd; border: 1px solid #e0c060; padding: 8px 12px; }
.passed { color: #1a7f37; font-weight: bold; } .failed { color: #c62828; font-weight: bold; }
.shots { display: flex; flex-wrap: wrap; gap: 12px; }
figure { margin: 0; width: 510px; }
figure img { width: 510px; height: 400px; object-fit: none; object-position: 0 0; border: 1px solid #999; }
figcaption { font-size: 13px; } figcaption ul { margin: 2px 0 0 16px; padding: 0; }
.timeline text { font-family: sans-serif; } .label { font-size: 13px; } .note { font-size: 10px; fill: #666; }
.caption { font-size: 10px; fill: #333; } .tick { font-size: 11px; fill: #444; }
.rule { stroke: #eee; } .axis { stroke: #444; } .grid { stroke: #ddd; stroke-dasharray: 2 3; }
.crcs { display: flex; flex-wrap: wrap; gap: 4px; font-size: 12px; font-family: monospace; }
.crcs span { border: 1px solid #ddd; padding: 1px 6px; width: 100px; }
table { border-collapse: collapse; font-size: 13px; } td, th { border: 1px solid #ccc; padding: 2px 8px; text-align: left; }
pre { font-size: 12px; background: #f6f6f6; padding: 8px; overflow-x: auto; }
"""


def time_sections(lanes, end_ms, clock):
    """Where the time went, as measured by `clock`: the timeline, the steps
    before the page programs when these take most of the time, the table of
    steps and the page writes with their CRCs."""
    out = ["<h3>Where the time went (%s, %.1f s)</h3>" % (clock, end_ms / 1000)]
    out.append(svg_timeline(lanes, 0.0, end_ms))
    # When the page programs take most of the time, the steps before them get
    # a timeline of their own, up to the first page program.
    curve = [l for l in lanes if l.curve]
    if curve and curve[0].curve[0][0] > 0 and end_ms - curve[0].curve[0][0] > end_ms / 2:
        first = curve[0].curve[0][0]
        out.append("<h3>Up to the first page program (%.1f s)</h3>" % (first / 1000))
        out.append(svg_timeline([l for l in lanes if not l.curve], 0.0, first * 1.02))
    out.append(summary_table(lanes))
    pages = [m for l in lanes if l.label == "page writes, CRC" for m in l.marks]
    if pages:
        out.append("<h3>Page writes with their CRCs (%d pages)</h3><div class=\"crcs\">" % len(pages))
        for ms, _, caption in pages:
            page, crc = caption.split(":")
            out.append('<span title="%.3f ms">page %s <b>%s</b></span>' % (ms, page, crc))
        out.append("</div>")
    return out


def summary_table(lanes):
    rows = []
    for lane in lanes:
        spans = lane.total_ms or sum(end - start for start, end, _, _ in lane.spans)
        if lane.curve:
            spans = lane.curve[-1][0] - lane.curve[0][0]
        elif lane.label == "page writes, CRC" and lane.marks:
            spans = lane.marks[-1][0] - lane.marks[0][0]
        if spans:
            rows.append("<tr><td>%s</td><td>%s</td><td>%s</td></tr>" % (html.escape(lane.label), seconds(spans), html.escape(lane.note)))
    return "<table><tr><th>step</th><th>time</th><th>how many</th></tr>%s</table>" % "".join(rows) if rows else ""




def page_of(title, warning, sections):
    page = ["<!DOCTYPE html>", '<html lang="en"><head><meta charset="utf-8"><title>%s</title>' % title,
            "<style>%s</style></head><body>" % STYLE,
            "<h1>%s</h1>" % title]
    if warning:
        page.append('<p class="warning">%s</p>' % warning)
    page += sections
    page.append("</body></html>")
    return "\n".join(page) + "\n"
