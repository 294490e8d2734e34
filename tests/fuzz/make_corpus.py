#!/usr/bin/env python3
"""Writes the seed corpus of the fuzz harnesses into tests/fuzz/corpus/<harness>/.

Usage: make_corpus.py WIRE_VECTORS_JSON
The reference wire lines become seeds of the codec and matrix harnesses; the other seeds are
written out here. Files found later by fuzzing (regressions) are kept; seeds are overwritten.
"""
import json
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))


def write(harness, name, data):
    d = os.path.join(HERE, "corpus", harness)
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, name), "wb") as f:
        f.write(data if isinstance(data, bytes) else data.encode())


def matrix_line(cells, piece="null", extra="", key="0"):
    m = '{"M":[%s],"P":%s%s}' % (",".join(str(c) for c in cells), piece, extra)
    return '{"cmd":12,"Data":{"m":{"%s":%s}}}' % (key, m)


def piece(x, y, cells, ghost=4, solid=11, rot=0):
    pm = ",".join('{"X":%d,"Y":%d}' % c for c in cells)
    return '{"pp":{"X":%d,"Y":%d},"pm":[%s],"pg":%d,"ps":%d,"pr":%d}' % (x, y, pm, ghost, solid, rot)


def main():
    vectors = json.load(open(sys.argv[1], encoding="utf-8"))
    for v in vectors["encode"]:
        write("codec", "vector-" + v["name"], v["line"])
        if v["line"].startswith('{"cmd":12,'):
            write("matrix", "vector-" + v["name"], v["line"].rstrip("\n"))
    for v in vectors["decode"]:
        write("codec", "vector-" + v["name"], v["input"] + "\n")
        if v["input"].startswith('{"cmd":12,'):
            write("matrix", "vector-" + v["name"], v["input"])
    # A stream of several lines, with a carriage return and an empty line among them.
    write("codec", "stream", "".join(v["line"] for v in vectors["encode"][:6]) + "\r\n\n" +
          vectors["decode"][0]["input"])
    write("codec", "time-extremes",
          '{"cmd":15,"Data":{"c":"9999-12-31T23:59:59.999999999-23:59","p":-9223372036854775808}}\n'
          '{"cmd":15,"Data":{"c":"0000-01-01T00:00:00+23:59"}}\n')
    write("codec", "invalid-utf8", b'{"cmd":5,"Data":{"m":"\xff\xc0\x80 \xed\xa0\x80 \\ud800 \\udc00x"}}\n')

    t = [(0, 0), (1, 0), (2, 0), (1, 1)]
    empty = [0] * 240
    garbage = [1 if i < 30 and i % 10 != 3 else 0 for i in range(240)]
    write("matrix", "piece-mid", matrix_line(garbage, piece(3, 10, t), ',"pn":"bob","gs":3,"gr":2,"sp":40'))
    write("matrix", "piece-floor", matrix_line(empty, piece(0, 0, t)))
    write("matrix", "piece-top-corner", matrix_line(empty, piece(7, 22, t)))
    write("matrix", "piece-outside", matrix_line(empty, piece(9, 23, t)))
    write("matrix", "piece-huge-offsets",
          matrix_line(empty, piece(9223372036854775807, -9223372036854775808,
                                   [(-9223372036854775807, 9223372036854775807), (0, 0)])))
    write("matrix", "piece-many-cells", matrix_line(empty, piece(0, 0, [(x % 10, x % 24) for x in range(500)])))
    write("matrix", "piece-over-cells", matrix_line([1] * 240, piece(4, 5, t, ghost=-7, solid=99)))
    write("matrix", "cells-odd-values", matrix_line([-1, 16, 9223372036854775807] + [5] * 237))
    write("matrix", "cells-short", matrix_line([1] * 239, piece(3, 10, t)))
    write("matrix", "cells-long", matrix_line([1] * 241, piece(3, 10, t)))
    write("matrix", "game-over", matrix_line(garbage, piece(3, 10, t), ',"go":true,"ty":1'))
    write("matrix", "two-copies",
          '{"cmd":12,"Data":{"m":{"1":%s,"2":%s}}}' % (
              matrix_line(garbage, piece(3, 10, t))[len('{"cmd":12,"Data":{"m":{"0":'):-3],
              matrix_line(empty, "null", ',"pn":"\\u001b]0;title\\u0007"')[len('{"cmd":12,"Data":{"m":{"0":'):-3]))

    for name, text in {
        "plain": "hello, world",
        "colours": "[#ff0000]red [#00ff00:#000000]green on black[-:-] back [:#0000ff]bg[-]",
        "escaped": "[#ff0000[]not a tag [-:-[[]] [:-[]",
        "brackets": "[] [[]] [x] [#12345] [#1234567] [:] [::] [-::-] [#abcdef:#ABCDEF:]",
        "utf8": "é 😀 \u2028 [#ffffff]ü[-]",
        "invalid-utf8": b"\xff\xfe [#00ff00\xc3] \xe2\x82",
        "cut-tag": "text [#ff00ff:#00",
        "long-body": "[---------------------------------]",
    }.items():
        write("markup", name, text)

    for name, cells in {
        "pairs": "0,0,1,0,2,0,9,23",
        "odd": "3,4,5",
        "outside": "-1,0,10,0,0,24,0,-1",
        "extremes": "9223372036854775807,9223372036854775807,-9223372036854775808,0",
        "overflow": "9223372036854775808,1",
        "bad-token": "1,x,2,3",
        "empty": "",
        "empty-tokens": ",,,",
        "signs": "+1,2, 3,4",
        "repeat": "5,5,5,5,5,5",
    }.items():
        write("prefill", name, cells)


if __name__ == "__main__":
    main()
