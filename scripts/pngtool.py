"""Writing and reading 8-bit RGBA PNG files with the standard library only.

Shared by the scripts that draw the program's artwork and embed it.
"""
import struct
import zlib

PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"


def _chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def write_rgba_png(path, width, height, pixels):
    """Writes pixels (rows of (r, g, b, a) tuples, 0..255) as a PNG of colour
    type 6, 8 bits per channel, not interlaced."""
    raw = bytearray()
    for row in pixels:
        assert len(row) == width
        raw.append(0)  # filter type None
        for r, g, b, a in row:
            raw += bytes((r, g, b, a))
    assert len(pixels) == height
    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    data = PNG_SIGNATURE + _chunk(b"IHDR", header) + _chunk(b"IDAT", zlib.compress(bytes(raw), 9))
    data += _chunk(b"IEND", b"")
    with open(path, "wb") as out:
        out.write(data)


def png_header(data):
    """(width, height, bit depth, colour type, interlace) of PNG bytes; raises
    ValueError when they are no PNG."""
    if not data.startswith(PNG_SIGNATURE) or data[12:16] != b"IHDR":
        raise ValueError("not a PNG file")
    width, height, depth, colour, _compression, _filter, interlace = struct.unpack(
        ">IIBBBBB", data[16:29])
    return width, height, depth, colour, interlace
