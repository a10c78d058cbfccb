"""velmar.extract and velmar.pandas.read_extract: an extract read as velmar
group reads it, its faults refused with the command line's own messages, its
bad rows judged as the command line judges them once the frame is grouped."""

from __future__ import annotations

import subprocess
from pathlib import Path

import pandas
import pytest

import velmar
import velmar.pandas
from velmar.extract import ExtractReader

from conftest import AWKWARD, build_directory, velmar_group

def test_a_frame_read_and_grouped_gives_the_files_of_velmar_group(tmp_path, grouper):
    extract = tmp_path / "awkward.csv"
    extract.write_bytes(AWKWARD)
    assert velmar_group(extract, tmp_path / "host").returncode == 0
    with pytest.warns(UserWarning) as caught:
        frame = velmar.pandas.read_extract(extract)
    messages = [str(warning.message) for warning in caught]
    assert any(f"3 rows do not have the header's 7 fields (the first, {extract}:6, has 5)" in m for m in messages)
    assert any(f"1 row holds bytes that are not UTF-8 (the first at {extract}:11)" in m for m in messages)
    # Every record, lines counted in the file, the cells as they stand.
    assert frame[velmar.pandas.LINE_COLUMN].tolist() == [2, 3, 6, 7, 8, 9, 10, 11, 12]
    assert frame["Note"].iloc[1] == 'said "fine"\r\nthen left'
    assert frame["Age"].iloc[7] == "8\udce95"
    assert frame[velmar.pandas.FIELDS_COLUMN].tolist()[2:6] == [5, 9, pandas.NA, 1]
    assert frame["Treat_1"].iloc[2] is None and frame["Age"].iloc[5] is None
    with pytest.warns(UserWarning, match="feed no data item: Note"):
        tables = velmar.pandas.group_frame(frame, grouper=grouper)
    tables.write(tmp_path / "frame")
    for name in ("spells.csv", "episodes.csv", "unbundled.csv", "errors.csv", "summary.json"):
        assert (tmp_path / "frame" / name).read_bytes() == (tmp_path / "host" / name).read_bytes(), name
    errors = tables.errors[tables.errors["Field"] == "INPUT"]
    # The Latin-1 byte of line 11 rejects its spell: the tables are UTF-8.
    assert errors["Value"].tolist() == [f"{extract}:6", f"{extract}:7", f"{extract}:9", f"{extract}:11"]


def test_chunks_end_with_whole_spells_and_make_up_the_whole_frame(tmp_path):
    extract = tmp_path / "awkward.csv"
    extract.write_bytes(AWKWARD)
    with pytest.warns(UserWarning):
        whole = velmar.pandas.read_extract(extract)
    with pytest.warns(UserWarning, match="3 rows do not have"):
        chunks = list(velmar.pandas.iter_extract(extract, rows=1))
    # S1's two rows and S4's row with its short twin each stay in one chunk.
    assert [chunk["SpellId"].tolist() for chunk in chunks] == [
        ["S1", "S1"], ["S2"], ["S3"], ["S4", "S4"], ["S5"], ["S6"], ["S7"]]
    pandas.testing.assert_frame_equal(pandas.concat(chunks), whole)
    with ExtractReader(extract) as reader:
        parts = list(reader.parts(bytes=1))
    assert [part.rows for part in parts] == [2, 1, 1, 2, 1, 1, 1]
    assert parts[0].offset == len("\ufeffSpellId,Group,Age,SEX,Invest_1,Treat_1,Note\r\n".encode())
    assert sum(part.length for part in parts) == len(AWKWARD) - parts[0].offset
    with ExtractReader(extract, part=parts[3]) as reader:
        (chunk,) = list(reader.chunks())
    assert chunk.lines.tolist() == [8, 9] and chunk.rows_before == 4 and chunk.field_counts == {1: 1}


@pytest.mark.parametrize("name, text", [
    ("nul byte", b"SpellId,Age\nS1,30\nS2,4\x000\n"),
    ("column named twice", b"SpellId,DIAG_04,Age,DIAG_04\nS1,A01,30,B02\n"),
    ("quote inside a field", b'SpellId,Age\nS1,3"0\n'),
    ("text after a closing quote", b'SpellId,Age\nS1,"30"x\n'),
    ("quote never closed", b'SpellId,Age\nS1,30\nS2,"40\n'),
    ("empty", b"\n\n"),
])
def test_what_velmar_group_stops_at_is_an_input_error_with_its_message(tmp_path, name, text):
    extract = tmp_path / "bad.csv"
    extract.write_bytes(text)
    host = velmar_group(extract, tmp_path / "host")
    assert host.returncode == 3
    message = host.stderr.decode().strip().removeprefix("velmar: ")
    assert message.startswith(f"{extract}")
    with pytest.raises(velmar.InputError) as raised:
        velmar.pandas.read_extract(extract)
    assert str(raised.value) == message


def test_reader_arguments_and_names_of_its_own_are_refused(tmp_path):
    extract = tmp_path / "own.csv"
    extract.write_text("SpellId,velmar.line\nS1,3\n")
    with pytest.raises(velmar.InputError, match="names velmar.line, which the reader keeps"):
        velmar.pandas.read_extract(extract)
    with pytest.raises(velmar.InputError, match="cannot open"):
        velmar.pandas.read_extract(tmp_path / "missing.csv")
    with pytest.raises(velmar.InputError, match="one ASCII character"):
        velmar.pandas.read_extract(extract, delimiter=";;")
