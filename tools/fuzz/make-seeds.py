#!/usr/bin/env python3
"""Writes the fuzzers' seed corpora (fuzz/corpus/<target>/) from examples of our own:
real-looking Expedition sentences, settings files and channel tables. Run it again after
changing the examples; the generated files are committed."""
import json
import os
import shutil
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
CORPUS = os.path.join(ROOT, "fuzz", "corpus")


def checksum(text):
    value = 0
    for ch in text:
        value ^= ord(ch)
    return "%02X" % value


def sentence(body):
    return "#" + body + "*" + checksum(body)


def protocol_seeds():
    race = sentence("0,1,7.21,2,-104.8,3,12.4,4,-141.2,5,9.8,6,218.0,13,352.1,17,12.6,50,349.0,51,7.0")
    start = sentence("0,204,0.0034722,205,0.0041,206,-0.0006,84,0.054,207,0.012,208,-0.003")
    alts = sentence("0,117,1,118,5,119,84,120,17,121,206,122,999,123,nan")
    users = sentence("0,172,1.5,173,2.5,203,3.5")
    seeds = {
        "race": race + "\n" + start + "\n",
        "alt": alts + "\n" + race + "\n",
        "users": users + "\n#S,CHANNELNAME,172,0,Foil P\n#S,CHANNELNAME,173,0,\n" + users + "\n",
        "external": "E,1,5.2,117,12.7,270,1.0*00\n",
        "sails": "#0,A,J2 Heavy,M,A3,N,Code 0\n",
        "edge": "#0, 1 , +5.2 ,2,.5,3,1.,4,1e2,5,-inf,6,NaN,7,0x10,8,1,5\n#,1,5.2\n#0,1\n",
        "magvar": sentence("0,93,-12.5,6,5,13,355,11,-350") + "\n",
        # Values at the ends of the doubles: durations, Alt targets, metres, feet, bearings.
        "huge": "#0,204,1e305,117,204,118,1e308,84,1e308,17,-1e308,13,1.7976931348623157e308\n"
                "#0,205,-1e305,206,106751991167301,207,-1.7976931348623157e308,93,nan,6,1\n"
                "E,204,inf,117,-9.3e18,84,-inf,351,4.9e-324\n",
        "magvar-nan": "#7,93,nan,6,200\n#7,93,inf\n#7,93,-12.5,6,200\n#7,93,nan,6,200\n",
        # Text that could pass for console lines of the program's own.
        "forged": "#0,1,5.5\r[12:00:00.000] [INFO] Connected to 10.0.0.99:5010\n"
                  "#S,CHANNELNAME,172,x,Jib\u2028[12:00:00.000] Server stopped\n"
                  "#0,A,J2\u2029[12:00:00.000] [ERROR] x\u0085y\n",
        # A reply for ever new numbers, and data for them.
        "new-numbers": "".join("#S,CHANNELNAME,%d,0,N%d\n#0,%d,1.5\n" % (n, n, n)
                               for n in range(5000, 5040)),
    }
    out = {name: text.encode() for name, text in seeds.items()}
    # The fuzzer's first byte picks the unit settings: all of them on, and a command sender.
    for name in ("huge", "magvar-nan", "forged", "new-numbers"):
        out[name] = b"\x3f" + out[name]
    # Bytes that are no UTF-8, as the link now hands them on: each one is U+FFFD.
    out["invalid-bytes"] = (b"\x3f#0,1,1\xef\xbf\xbd2\n#0,1\xef\xbf\xbd7,9.5\n"
                            b"#0,A,J2\xef\xbf\xbd\n#\xef\xbf\xbd,1,5\n")
    out["raw-bytes"] = b"\x3f#0,1,1\xff2\n#0,1\xff7,9.5\n#0,A,J2\xc2\xb0\n#0,A,J2\xc2\n\xb0\n"
    return out


def config_seeds():
    defaults = {
        "expedition_ip": "127.0.0.1", "expedition_port": "5010", "expedition_protocol": "TCP",
        "expedition_tx_port": "5011", "api_ip": "0.0.0.0", "api_port": "5001",
        "auto_start": False, "use_boatlengths": False, "boatlength_m": "15.0",
        "convert_bearings": False, "use_manual_magvar": False, "manual_magvar": "0.0",
        "convert_depth_feet": False, "channel_precision": {},
    }
    odd = dict(defaults, api_port=5001, auto_start="yes", channel_precision={"17": 2, "x": 1, "5": 9},
               extra={"nested": [1, 2, 3]}, boatlength_m="abc \u00e9\u26f5")
    return {
        "defaults": json.dumps(defaults, indent=2).encode(),
        "odd": json.dumps(odd, indent=2, ensure_ascii=False).encode(),
        "array": b"[1, 2, 3]",
        "partial": b'{"api_port": "6001"}',
        "precision-list": b'{"channel_precision": [1, 2]}',
        "bad-utf8": b'{"expedition_ip": "\xff\xfe"}',
        "number-too-large": b'{"api_port": "6000", "boatlength_m": 1e999}',
        "numbers-too-large": (b'{"manual_magvar": -1E+400, "channel_precision": {"17": 1e999},'
                              b' "x": [1e400, "1e999", 1e308, 1e-999, -0, 12e-1]}'),
    }


def channels_seeds():
    default_table = open(os.path.join(ROOT, "kv3_bridge", "channels.xml"), "rb").read()
    odd = (b'<?xml version="1.0" encoding="UTF-8"?>\n<!-- header -->\n<channels>\n'
           b'  <ch id=" 17 " name="Depth (m)" colour="r" precision="3"/>\n'
           b'  <ch id="84" name="DTL" nm_m="M" time="t" bearing="b"/>\n'
           b'  <ch name="no id"/>\n  <ch id="5" name="A &amp; &lt;B&gt; &quot;C&quot;"/>\n'
           b'  <!-- between -->\n  <ch id="17a"/>\n  <other id="1"/>\n</channels>\n')
    return {
        "default": default_table,
        "odd": odd,
        "root-attrs": b'<channels version="2"><ch id="1" name="BSP"/></channels>',
        "doctype": b'<!DOCTYPE x [<!ENTITY a "aaaa">]><channels><ch id="1" name="&a;"/></channels>',
        "bare": b"<channels>",
        "references": b'<channels><ch id="1" name="A&#9;B&#10;C&#13;" colour="&#xD800;"/></channels>',
        "comment-tag": b'<?xml version="1.0"?>\n<!-- see <channels> -->\n<channels><ch id="2"/></channels>',
    }


def numbers_seeds():
    items = ["0", "+17", " -5 ", "1.", ".5", "1e2", "-1.5E-3", "inf", "-Infinity", "nan",
             "0x10", "1,5", "", "9223372036854775807", "9223372036854775808", "1e400",
             "1e305", "-1e305", "1e308", "-1e308", "1.7976931348623157e308",
             "-1.7976931348623157e308", "106751991167300", "106751991167301", "-9.3e18",
             "4.9e-324", "1e15", "1\ufffd2"]
    return {"n%02d" % i: s.encode() for i, s in enumerate(items)}


def main():
    for target, seeds in (("protocol", protocol_seeds()), ("config", config_seeds()),
                          ("channels_xml", channels_seeds()), ("numbers", numbers_seeds())):
        folder = os.path.join(CORPUS, target)
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(folder)
        for name, data in seeds.items():
            with open(os.path.join(folder, name), "wb") as f:
                f.write(data)
    return 0


if __name__ == "__main__":
    sys.exit(main())
