"""PNG files to and from NumPy arrays for the tests, written from the file
format alone so that klhost's files are read by a decoder of their own:
8- and 16-bit grey or RGB, not interlaced."""
import struct
import zlib

import numpy as np


def write(path, array):
    array = np.ascontiguousarray(array)
    height, width, channels = array.shape
    assert channels == 3 and array.dtype in (np.uint8, np.uint16)
    depth = 8 if array.dtype == np.uint8 else 16
    rows = array.astype(">u2") if depth == 16 else array
    raw = b"".join(b"\0" + rows[y].tobytes() for y in range(height))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, depth, 2, 0, 0, 0)))
        f.write(chunk(b"IDAT", zlib.compress(raw)))
        f.write(chunk(b"IEND", b""))


def _paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    return a if pa <= pb and pa <= pc else b if pb <= pc else c


def read(path):
    """The image as an array of shape (height, width, 3); grey becomes RGB."""
    with open(path, "rb") as f:
        data = f.read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n", path
    at, idat = 8, b""
    while at < len(data):
        (length,) = struct.unpack(">I", data[at:at + 4])
        kind, body = data[at + 4:at + 8], data[at + 8:at + 8 + length]
        if kind == b"IHDR":
            width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        at += 12 + length
    assert depth in (8, 16) and colour in (0, 2) and interlace == 0, path
    channels = 3 if colour == 2 else 1
    bpp = channels * depth // 8
    stride = width * bpp
    raw = zlib.decompress(idat)
    out = bytearray(height * stride)
    prior = bytearray(stride)
    for y in range(height):
        kind = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        if kind == 2:
            line = bytearray((x + b) & 0xFF for x, b in zip(line, prior))
        elif kind != 0:
            for i in range(stride):
                a = line[i - bpp] if i >= bpp else 0
                if kind == 1:
                    line[i] = (line[i] + a) & 0xFF
                elif kind == 3:
                    line[i] = (line[i] + (a + prior[i]) // 2) & 0xFF
                else:
                    c = prior[i - bpp] if i >= bpp else 0
                    line[i] = (line[i] + _paeth(a, prior[i], c)) & 0xFF
        out[y * stride:(y + 1) * stride] = line
        prior = line
    pixels = np.frombuffer(bytes(out), dtype=">u2" if depth == 16 else np.uint8)
    pixels = pixels.astype(np.uint16 if depth == 16 else np.uint8).reshape(height, width, channels)
    return np.repeat(pixels, 3, axis=2) if channels == 1 else pixels
