"""The Python module against the program, and its argument rules.

Every sample file goes through chunkmend.repair and through the chunkmend
program with the same options: the status, the lines, the messages and the
copy must be the program's, byte for byte.
"""
import json
import os
import subprocess
import tempfile
import threading

import pytest

import chunkmend

EXAMPLES = os.environ["CHUNKMEND_EXAMPLES"]
PROGRAM = os.environ["CHUNKMEND_EXE"]
SAMPLES = sorted(os.path.join(EXAMPLES, f) for f in os.listdir(EXAMPLES) if f.endswith(".png"))

# (module keywords, program options)
OPTION_SETS = [
    ({}, []),
    ({"errors": True, "warnings": True}, ["-e", "-w"]),
    ({"optimize": True, "strip": "all", "errors": True}, ["--optimize", "--strip=all", "-e"]),
    ({"max": 64, "bit_repair": False, "errors": True}, ["--max=64", "--no-bit-repair", "-e"]),
    ({"strip": 1}, ["--strip=crc"]),
    ({"salvage": True, "errors": True}, ["--salvage", "-e"]),
]


def read(path):
    with open(path, "rb") as f:
        return f.read()


def program_run(path, options):
    with tempfile.TemporaryDirectory() as tmp:
        out = os.path.join(tmp, "copy.png")
        run = subprocess.run([PROGRAM, *options, "--out=" + out, path], capture_output=True, check=False)
        copy = read(out) if os.path.exists(out) else None
    return run.returncode, run.stdout.decode("utf-8", "surrogateescape"), \
        run.stderr.decode("utf-8", "surrogateescape"), copy


def test_there_are_samples():
    assert len(SAMPLES) >= 10


@pytest.mark.parametrize("keywords,options", OPTION_SETS, ids=lambda v: repr(v))
def test_repair_equals_the_program(keywords, options):
    for path in SAMPLES:
        status, out, err, program_copy = program_run(path, options)
        copy, result = chunkmend.repair(read(path), name=path, **keywords)
        assert (result.status, result.lines, result.messages) == (status, out, err), path
        assert copy == program_copy, path
        checked = chunkmend.check(read(path), name=path, **keywords)
        assert (checked.status, checked.lines) == (status, out), path


def test_json_is_the_programs_object():
    for path in SAMPLES:
        with tempfile.TemporaryDirectory() as tmp:
            out = os.path.join(tmp, "copy.png")
            run = subprocess.run([PROGRAM, "--json", "-e", "--out=" + out, path], capture_output=True, check=False)
            copy, result = chunkmend.repair(read(path), name=path, errors=True, json=True, out=out)
        assert result.json == run.stdout.decode("utf-8"), path
        assert result.lines == ""
        record = result.record()
        assert record == json.loads(run.stdout)
        assert (record["file"], record["out"]) == (path, out)
        assert record["status"] == result.status
        assert record["written"] == (copy is not None)


def test_record_names_what_was_found():
    r = chunkmend.check(read(os.path.join(EXAMPLES, "bad-crc.png")), name="x.png", errors=True, json=True)
    record = r.record()
    assert (record["file"], record["out"], record["written"]) == ("x.png", None, False)
    assert record["status_bits"] == ["crc_error"] and record["kinds"] == ["crc"]
    # The tEXt chunk follows the signature (8 bytes) and IHDR (25).
    assert {"what": "new_crc", "chunk": "tEXt", "offset": 8 + 25} in record["findings"]
    assert record["counts"]["bad_crc"] == r.bad_crc == 1
    assert chunkmend.check(b"").json is None and chunkmend.check(b"").record() is None
    stopped = chunkmend.check(b"not a PNG file", json=True).record()
    assert stopped["status"] & chunkmend.FILE_ERROR and "err" in stopped


def test_result_fields_are_the_result_line():
    for path in SAMPLES:
        run = subprocess.run([PROGRAM, "-q", "-q", "--results", path], capture_output=True, check=False)
        r = chunkmend.check(read(path), name=path)
        line = "RESULT %02x %s %d %d %d %d %s\n" % (r.status, r.kinds, r.bad_crc, r.bad_length,
                                                    r.zlib_fixed, r.dropped, path)
        assert line == run.stdout.decode(), path
        assert r.readable == (r.status & chunkmend.FILE_ERROR == 0)


def test_every_bytes_like_type_gives_the_same_result():
    data = read(os.path.join(EXAMPLES, "bad-crc.png"))
    want = chunkmend.repair(data)
    for view in (bytearray(data), memoryview(data), memoryview(bytearray(data))):
        copy, result = chunkmend.repair(view)
        assert copy == want[0]
        assert (result.status, result.lines) == (want[1].status, want[1].lines)
    assert want[1].status == chunkmend.CRC_ERROR
    assert want[1].kinds == "crc"


@pytest.mark.parametrize("data", [b"", b"not a PNG file", read(os.path.join(EXAMPLES, "truncated.png"))[:100]])
def test_damaged_or_empty_data_is_a_result(data):
    copy, result = chunkmend.repair(data)
    assert copy is None
    assert result.status & chunkmend.FILE_ERROR
    assert not result.readable
    assert " ERR " in result.lines and result.lines.endswith(" -\n")


@pytest.mark.parametrize("call,error", [
    (lambda: chunkmend.check("a str"), TypeError),
    (lambda: chunkmend.check(42), TypeError),
    (lambda: chunkmend.check(None), TypeError),
    (lambda: chunkmend.check(memoryview(b"abcdef")[::2]), TypeError),   # not contiguous
    (lambda: chunkmend.check(b"", strip="bogus"), ValueError),
    (lambda: chunkmend.check(b"", strip=7), ValueError),
    (lambda: chunkmend.check(b"", strip=-1), ValueError),
    (lambda: chunkmend.check(b"", strip=2.0), TypeError),
    (lambda: chunkmend.check(b"", max=-1), ValueError),
    (lambda: chunkmend.check(b"", max="10"), TypeError),
    (lambda: chunkmend.check(b"", name=b"bytes"), TypeError),
    (lambda: chunkmend.check(b"", name="a\0b"), ValueError),
    (lambda: chunkmend.repair(b"", out=3), TypeError),
    (lambda: chunkmend.check(b"", out="x.png"), TypeError),               # a check writes nothing
    (lambda: chunkmend.check(b"", unknown=1), TypeError),
    (lambda: chunkmend.check(b"", None), TypeError),                      # options are keywords
    (lambda: chunkmend.check(b"", salvage="yes"), TypeError),
])
def test_wrong_arguments_raise(call, error):
    with pytest.raises(error):
        call()


def test_max_is_held_like_the_program():
    path = os.path.join(EXAMPLES, "split-idat.png")
    _, _, _, program_copy = program_run(path, ["--max=99999999999"])
    copy, _ = chunkmend.repair(read(path), max=99999999999)
    assert copy == program_copy


def test_salvage_completes_a_cut_file():
    copy, result = chunkmend.repair(read(os.path.join(EXAMPLES, "truncated.png")), salvage=True)
    assert copy is not None
    assert result.readable and result.status & chunkmend.TRUNCATED
    assert "salvaged" in result.kinds.split(",")
    assert chunkmend.check(copy).status == 0


def test_result_is_read_only():
    r = chunkmend.check(b"")
    with pytest.raises(AttributeError):
        r.status = 0
    assert "Result(status=0x" in repr(r)


def test_threads_at_once_give_what_one_gives():
    data = [read(p) for p in SAMPLES]
    alone = [chunkmend.repair(d, optimize=True) for d in data]
    got = [[None] * len(data) for _ in range(4)]

    def work(t):
        for i in range(len(data)):
            j = (i + t * 3) % len(data)
            got[t][j] = chunkmend.repair(data[j], optimize=True)

    threads = [threading.Thread(target=work, args=(t,)) for t in range(4)]
    for th in threads:
        th.start()
    for th in threads:
        th.join()
    for t in range(4):
        for j, (copy, result) in enumerate(got[t]):
            assert copy == alone[j][0]
            assert (result.status, result.lines) == (alone[j][1].status, alone[j][1].lines)
