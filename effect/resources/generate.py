#!/usr/bin/env python3
"""Builds the module's resources from the readable sources beside this script.

The resources are the property list (PIPL 16000, six languages), the localised string tables
(LSTR 4050, three languages), the "Eyedroppers" picture (PICT 128, six languages) and the
version resource (VERS 1, US English).  They are written into one resource container that our
host reads from the module (little-endian: magic "KQRS", uint32 format version 1, uint32 entry
count, 16-byte entries of uint32 type, int16 id, uint16 language, uint32 offset, uint32 size,
then the data).  With --raw-dir each resource's bytes are also written to a file of its own,
with a manifest, for builds that package the resources another way.

The effect's version and global flags are read from the C++ headers that the module itself
compiles, so the property list cannot disagree with what the module reports.

Every check failure stops the build with a message that names the source and the problem.
Standard library only.
"""

import argparse
import configparser
import os
import re
import struct
import sys

PLUGIN_LANGUAGES = (1031, 1033, 1034, 1036, 1040, 1041)
STRING_TABLE_LANGUAGES = (1031, 1036, 1041)
LANGUAGE_US_ENGLISH = 1033

PIPL_ID = 16000
STRING_TABLE_ID = 4050
PICTURE_ID = 128
VERSION_ID = 1

TEXT_COUNT = 12
TEXT_ABOUT = 0
TEXT_CHOICES = 10
NAME_TEXTS = range(1, 10)
PARAM_NAME_SIZE = 32
HOST_MESSAGE_SIZE = 256

PICTURE_NAME = "Eyedroppers"
PICTURE_WIDTH = 76
PICTURE_HEIGHT = 22
CELL_WIDTH = 26
CELL_STEP = 25
CELL_COUNT = 3
PIXELS_PER_METRE = 2834

CONTAINER_MAGIC = b"KQRS"
CONTAINER_VERSION = 1

MATCH_NAME = "PLIX Huesift"
ENTRY_POINT = "main"


class SourceError(Exception):
    """A readable source that cannot be turned into a resource."""


def fourcc(code):
    """A four-character code as the number whose most significant byte is the first one."""
    if len(code) != 4:
        raise ValueError(f"four-character code expected, got {code!r}")
    return struct.unpack(">I", code.encode("ascii"))[0]


def code_page(language):
    return "cp932" if language == 1041 else "cp1252"


def encode(text, language, where):
    try:
        return text.encode(code_page(language))
    except UnicodeEncodeError as error:
        bad = text[error.start:error.end]
        raise SourceError(
            f"{where}: {bad!r} cannot be written in code page {code_page(language)[2:]}"
        ) from None


def read_ini(path):
    parser = configparser.ConfigParser(
        delimiters=("=",), comment_prefixes=(";",), interpolation=None, strict=True
    )
    parser.optionxform = str  # keep the keys' case
    try:
        with open(path, encoding="utf-8") as source:
            parser.read_file(source)
    except (OSError, UnicodeDecodeError, configparser.Error) as error:
        raise SourceError(f"{path}: {error}") from None
    return parser


def read_language_ini(path, languages):
    """A source with one section a language; a section for any other language is a typo."""
    parser = read_ini(path)
    extra = set(parser.sections()) - {str(language) for language in languages}
    if extra:
        raise SourceError(f"{path}: unexpected sections {sorted(extra)}")
    return parser


def section(parser, path, name):
    if not parser.has_section(name):
        raise SourceError(f"{path}: section [{name}] is missing")
    return parser[name]


def header_number(path, pattern, what):
    try:
        with open(path, encoding="utf-8") as source:
            text = source.read()
    except OSError as error:
        raise SourceError(f"{path}: {error}") from None
    match = re.search(pattern, text, re.MULTILINE)
    if match is None:
        raise SourceError(f"{path}: no definition of {what} found")
    return int(match.group(1), 0)


# ---- property list ---------------------------------------------------------------------------


def pad4(data):
    return data + b"\0" * (-len(data) % 4)


def pascal_text(encoded, where):
    if len(encoded) > 255:
        raise SourceError(f"{where}: longer than 255 bytes")
    return bytes([len(encoded)]) + encoded


def pipl_property(key, data, declared=None):
    """One property: vendor, key, id 0, declared length, data, zero bytes up to four."""
    length = len(data) if declared is None else declared
    return struct.pack("<IIii", fourcc("PLIX"), fourcc(key), 0, length) + pad4(data)


def text_property(key, encoded, where):
    # The declared length of a text property includes its padding.
    data = pad4(pascal_text(encoded, where))
    return pipl_property(key, data)


def build_pipl(language, name, category, version, global_flags, where):
    properties = [
        pipl_property("kind", struct.pack("<I", fourcc("eFKT"))),
        text_property("name", encode(name, language, where + " name"), where + " name"),
        text_property(
            "catg", encode(category, language, where + " category"), where + " category"
        ),
        pipl_property("wx86", ENTRY_POINT.encode("ascii").ljust(8, b"\0")),
        pipl_property("ePVR", struct.pack("<hh", 2, 0)),
        pipl_property("eSVR", struct.pack("<hh", 12, 12)),
        pipl_property("eVER", struct.pack("<i", version)),
        pipl_property("eINF", struct.pack("<h", 0)),
        pipl_property("eGLO", struct.pack("<i", global_flags)),
        text_property("eMNA", MATCH_NAME.encode("ascii"), where + " match name"),
        pipl_property("kqFL", struct.pack("<i", 0)),
    ]
    return struct.pack("<hii", 1, 0, len(properties)) + b"".join(properties)


def plugin_lists(resource_dir, version, global_flags):
    path = os.path.join(resource_dir, "plugin.ini")
    parser = read_language_ini(path, PLUGIN_LANGUAGES)
    lists = []
    for language in PLUGIN_LANGUAGES:
        entries = section(parser, path, str(language))
        where = f"{path} [{language}]"
        for key in ("name", "category"):
            if not entries.get(key, "").strip():
                raise SourceError(f"{where}: {key} is missing or empty")
        data = build_pipl(
            language, entries["name"], entries["category"], version, global_flags, where
        )
        lists.append(("PIPL", PIPL_ID, language, data))
    return lists


# ---- string tables ---------------------------------------------------------------------------


def expand_markers(text):
    return text.replace("#{cr}", "\r").replace("#{copy}", "\u00a9")


def check_text(index, text, where):
    if "\0" in text:
        raise SourceError(f"{where}: text {index} holds a NUL character")
    percents = text.count("%")
    if index == TEXT_ABOUT:
        if "%ld.%ld" not in text or percents != 2:
            raise SourceError(f"{where}: text 0 must hold \"%ld.%ld\" and no other \"%\"")
    elif percents:
        raise SourceError(f"{where}: text {index} must not hold \"%\"")
    if index == TEXT_CHOICES:
        choices = text.split("|")
        if len(choices) != 3 or not all(choice.strip() for choice in choices):
            raise SourceError(f"{where}: text 10 must hold three choices separated by \"|\"")


def build_string_table(texts):
    data = struct.pack(">i", len(texts)) + b"".join(text + b"\0" for text in texts)
    return data + b"\0" * (len(data) % 2)


def string_tables(resource_dir):
    path = os.path.join(resource_dir, "strings.ini")
    parser = read_language_ini(path, STRING_TABLE_LANGUAGES)
    tables = []
    for language in STRING_TABLE_LANGUAGES:
        entries = section(parser, path, str(language))
        where = f"{path} [{language}]"
        expected = [str(index) for index in range(TEXT_COUNT)]
        if sorted(entries.keys(), key=lambda k: (len(k), k)) != expected:
            raise SourceError(f"{where}: texts 0 to {TEXT_COUNT - 1} expected, each once")
        encoded = []
        for index in range(TEXT_COUNT):
            text = expand_markers(entries[str(index)])
            check_text(index, text, where)
            data = encode(text, language, f"{where} text {index}")
            if index in NAME_TEXTS and len(data) >= PARAM_NAME_SIZE:
                raise SourceError(f"{where}: text {index} is longer than a parameter name")
            if len(data) >= HOST_MESSAGE_SIZE:
                raise SourceError(f"{where}: text {index} is longer than the message buffer")
            encoded.append(data)
        tables.append(("LSTR", STRING_TABLE_ID, language, build_string_table(encoded)))
    return tables


# ---- picture ---------------------------------------------------------------------------------


def read_cells(path):
    """The cells of the picture source: 'cell n' lines, each followed by rows of '#' and '.'."""
    try:
        with open(path, encoding="utf-8") as source:
            lines = source.read().splitlines()
    except (OSError, UnicodeDecodeError) as error:
        raise SourceError(f"{path}: {error}") from None
    cells = {}
    current = None
    for number, raw in enumerate(lines, 1):
        line = raw.split(";", 1)[0].rstrip()
        if not line:
            continue
        match = re.fullmatch(r"cell\s+(\d+)", line)
        if match:
            current = int(match.group(1))
            if current in cells:
                raise SourceError(f"{path}:{number}: cell {current} appears twice")
            cells[current] = []
            continue
        if current is None:
            raise SourceError(f"{path}:{number}: picture rows before the first 'cell' line")
        if set(line) - {"#", "."}:
            raise SourceError(f"{path}:{number}: only '#' (black) and '.' (white) may be used")
        if len(line) != CELL_WIDTH:
            raise SourceError(f"{path}:{number}: a row must be {CELL_WIDTH} pixels wide")
        cells[current].append(line)
    if sorted(cells) != list(range(CELL_COUNT)):
        raise SourceError(f"{path}: cells 0 to {CELL_COUNT - 1} expected")
    for index, rows in cells.items():
        if len(rows) != PICTURE_HEIGHT:
            raise SourceError(f"{path}: cell {index} must be {PICTURE_HEIGHT} rows high")
    return [cells[index] for index in range(CELL_COUNT)]


def compose_picture(cells, path):
    """The 76 x 22 picture, top row first, True for black."""
    picture = [[None] * PICTURE_WIDTH for _ in range(PICTURE_HEIGHT)]
    for index, rows in enumerate(cells):
        left = index * CELL_STEP
        for y, row in enumerate(rows):
            for x, mark in enumerate(row):
                black = mark == "#"
                previous = picture[y][left + x]
                if previous is not None and previous != black:
                    raise SourceError(
                        f"{path}: cells {index - 1} and {index} draw their shared column "
                        f"differently (row {y})"
                    )
                picture[y][left + x] = black
    for index in range(CELL_COUNT):
        for x in (index * CELL_STEP, index * CELL_STEP + CELL_WIDTH - 1):
            if not all(picture[y][x] for y in range(PICTURE_HEIGHT)):
                raise SourceError(f"{path}: cell {index} needs black border columns")
    return picture


def build_picture(picture):
    name = PICTURE_NAME.encode("ascii") + b"\0"
    row_bytes = (PICTURE_WIDTH * 3 + 3) // 4 * 4
    rows = []
    for y in reversed(range(PICTURE_HEIGHT)):  # bottom-up
        row = b"".join(b"\0\0\0" if black else b"\xff\xff\xff" for black in picture[y])
        rows.append(row.ljust(row_bytes, b"\0"))
    bits = b"".join(rows)
    info = struct.pack(
        "<IiiHHIIiiII",
        40,
        PICTURE_WIDTH,
        PICTURE_HEIGHT,
        1,
        24,
        0,
        len(bits),
        PIXELS_PER_METRE,
        PIXELS_PER_METRE,
        0,
        0,
    )
    frame = struct.pack("<hhhh", 0, 0, PICTURE_HEIGHT, PICTURE_WIDTH)
    return struct.pack("<h", 3) + name + struct.pack("<h", 1) + frame + info + bits


def pictures(resource_dir):
    path = os.path.join(resource_dir, "eyedroppers.txt")
    data = build_picture(compose_picture(read_cells(path), path))
    return [("PICT", PICTURE_ID, language, data) for language in PLUGIN_LANGUAGES]


# ---- version resource ------------------------------------------------------------------------


def utf16z(text):
    return text.encode("utf-16-le") + b"\0\0"


def version_block(key, value, value_length, value_type, children=()):
    """One node: length, value length, type, key, padding, value, then padded children."""
    data = struct.pack("<HHH", 0, value_length, value_type) + utf16z(key)
    data = pad4(data) + value
    for child in children:
        data = pad4(data) + child
    if len(data) > 0xFFFF:
        raise SourceError("the version resource is too large")
    return struct.pack("<H", len(data)) + data[2:]


def version_numbers(text, where):
    parts = text.split(".")
    if len(parts) != 4 or not all(part.isdigit() and int(part) <= 0xFFFF for part in parts):
        raise SourceError(f"{where}: four numbers 0..65535 separated by dots expected")
    a, b, c, d = (int(part) for part in parts)
    return a << 16 | b, c << 16 | d


def version_resource(resource_dir, plugin_version):
    path = os.path.join(resource_dir, "version.ini")
    parser = read_ini(path)
    fixed = section(parser, path, "fixed")
    texts = section(parser, path, "text")
    file_ms, file_ls = version_numbers(fixed.get("file_version", ""), f"{path} file_version")
    product_ms, product_ls = version_numbers(
        fixed.get("product_version", ""), f"{path} product_version"
    )
    major, minor = plugin_version >> 19, (plugin_version >> 15) & 0xF
    if file_ms != (major << 16 | minor):
        raise SourceError(f"{path}: file_version must begin with {major}.{minor}")

    fixed_info = struct.pack(
        "<13I",
        0xFEEF04BD,  # signature
        0x00010000,  # structure version
        file_ms,
        file_ls,
        product_ms,
        product_ls,
        0x3F,  # flags mask
        0,  # flags
        0x4,  # operating system: 32-bit Windows
        0x2,  # file type: DLL
        0,  # subtype
        0,
        0,  # date
    )
    strings = [
        version_block(key, utf16z(value), len(utf16z(value)) // 2, 1)
        for key, value in texts.items()
    ]
    code_page_1252 = 1252
    table_key = f"{LANGUAGE_US_ENGLISH:04X}{code_page_1252:04X}"
    string_info = version_block(
        "StringFileInfo", b"", 0, 1, [version_block(table_key, b"", 0, 1, strings)]
    )
    translation = version_block(
        "Translation", struct.pack("<HH", LANGUAGE_US_ENGLISH, code_page_1252), 4, 0
    )
    var_info = version_block("VarFileInfo", b"", 0, 1, [translation])
    data = version_block("VS_VERSION_INFO", fixed_info, len(fixed_info), 0, [string_info, var_info])
    return [("VERS", VERSION_ID, LANGUAGE_US_ENGLISH, data)]


# ---- container -------------------------------------------------------------------------------


def build_container(resources):
    header_size = 12 + 16 * len(resources)
    entries = []
    blocks = []
    offset = header_size
    for kind, ident, language, data in resources:
        entries.append(struct.pack("<IhHII", fourcc(kind), ident, language, offset, len(data)))
        blocks.append(data)
        offset += len(data)
    header = CONTAINER_MAGIC + struct.pack("<II", CONTAINER_VERSION, len(resources))
    return header + b"".join(entries) + b"".join(blocks)


def write_file(path, data):
    """Writes through a temporary file, so that a failed run leaves no half-written output."""
    directory = os.path.dirname(os.path.abspath(path))
    os.makedirs(directory, exist_ok=True)
    temporary = path + ".tmp"
    with open(temporary, "wb") as out:
        out.write(data)
    os.replace(temporary, path)


def raw_file_name(kind, ident, language):
    return f"{kind}_{ident}_{language}.bin"


def all_resources(root):
    resource_dir = os.path.join(root, "effect", "resources")
    version = header_number(
        os.path.join(root, "effect", "shell", "effect_types.h"),
        r"^\s*constexpr\s+int32_t\s+PLUGIN_VERSION\s*=\s*(\w+)\s*;",
        "PLUGIN_VERSION",
    )
    global_flags = header_number(
        os.path.join(root, "host", "host_api.h"),
        r"^\s*#\s*define\s+GLOBAL_OUT_FLAGS\s+(\w+)",
        "GLOBAL_OUT_FLAGS",
    )
    return (
        plugin_lists(resource_dir, version, global_flags)
        + string_tables(resource_dir)
        + pictures(resource_dir)
        + version_resource(resource_dir, version)
    )


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--root", required=True, help="the project's source directory")
    parser.add_argument("--output", required=True, help="the resource container to write")
    parser.add_argument(
        "--raw-dir",
        help="also write each resource's bytes as TYPE_ID_LANGUAGE.bin, listed in manifest.txt",
    )
    args = parser.parse_args(argv)
    try:
        resources = all_resources(args.root)
    except SourceError as error:
        print(f"generate.py: {error}", file=sys.stderr)
        return 1
    if args.raw_dir:
        manifest = ["# type id language file"]
        for kind, ident, language, data in resources:
            name = raw_file_name(kind, ident, language)
            write_file(os.path.join(args.raw_dir, name), data)
            manifest.append(f"{kind} {ident} {language} {name}")
        write_file(
            os.path.join(args.raw_dir, "manifest.txt"), ("\n".join(manifest) + "\n").encode()
        )
    write_file(args.output, build_container(resources))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
