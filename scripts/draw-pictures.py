#!/usr/bin/python3
"""Draws Parvane's pictures: the logo, the favicon, the share and upload type images
and the file icons of the list page.

Run by hand after a change here; the outputs are committed under installation/.
Only the Python standard library is used: shapes are rasterised with 4x4
supersampling, and the GIF (LZW), PNG (zlib) and ICO files are written directly.

    scripts/draw-pictures.py [installation folder]
"""

import math
import os
import struct
import sys
import zlib

SUPERSAMPLE = 4  # subsamples per pixel edge: smooth edges without a blur

# ---------------------------------------------------------------------------------
# Canvas


def rgb(hex_text):
    hex_text = hex_text.lstrip("#")
    return tuple(int(hex_text[i:i + 2], 16) / 255.0 for i in (0, 2, 4))


def mix(a, b, t):
    return tuple(x + (y - x) * t for x, y in zip(a, b))


class Canvas:
    """Premultiplied-free RGBA floats, painted with the "over" operator."""

    def __init__(self, width, height):
        self.width = width
        self.height = height
        self.px = [[(0.0, 0.0, 0.0, 0.0) for _ in range(width)] for _ in range(height)]

    def blend(self, x, y, colour, alpha):
        if alpha <= 0 or not (0 <= x < self.width and 0 <= y < self.height):
            return
        r, g, b, a = self.px[y][x]
        out_a = alpha + a * (1 - alpha)
        if out_a <= 0:
            return
        mixed = tuple((c * alpha + o * a * (1 - alpha)) / out_a for c, o in zip(colour, (r, g, b)))
        self.px[y][x] = (*mixed, out_a)

    def shape(self, inside, colour, box=None, crisp=False):
        """Fills every pixel by the share of its subsamples for which inside(x, y) holds.
        colour is an RGB tuple or a function of (x, y) giving one. crisp fills whole
        pixels whose centre is inside, for edges that must not blend with transparency."""
        x0, y0, x1, y1 = box or (0, 0, self.width, self.height)
        x0, y0 = max(0, int(math.floor(x0))), max(0, int(math.floor(y0)))
        x1, y1 = min(self.width, int(math.ceil(x1))), min(self.height, int(math.ceil(y1)))
        n = SUPERSAMPLE
        for py in range(y0, y1):
            for px in range(x0, x1):
                if crisp:
                    hits = n * n if inside(px + 0.5, py + 0.5) else 0
                else:
                    hits = 0
                    for sy in range(n):
                        for sx in range(n):
                            if inside(px + (sx + 0.5) / n, py + (sy + 0.5) / n):
                                hits += 1
                if hits:
                    c = colour(px + 0.5, py + 0.5) if callable(colour) else colour
                    self.blend(px, py, c, hits / (n * n))

    def rect(self, x0, y0, x1, y1, colour, crisp=True):
        self.shape(lambda x, y: x0 <= x < x1 and y0 <= y < y1, colour, (x0, y0, x1, y1), crisp)

    def pixel(self, x, y, colour):
        self.blend(x, y, colour, 1.0)

    def rgba8(self):
        return [[tuple(int(round(max(0.0, min(1.0, v)) * 255)) for v in p) for p in row]
                for row in self.px]


# Shape predicates -------------------------------------------------------------------


def ellipse(cx, cy, rx, ry, angle=0.0):
    ca, sa = math.cos(angle), math.sin(angle)

    def inside(x, y):
        dx, dy = x - cx, y - cy
        u = dx * ca + dy * sa
        v = -dx * sa + dy * ca
        return (u / rx) ** 2 + (v / ry) ** 2 <= 1.0
    return inside


def polygon(points):
    def inside(x, y):
        result = False
        j = len(points) - 1
        for i in range(len(points)):
            xi, yi = points[i]
            xj, yj = points[j]
            if (yi > y) != (yj > y) and x < (xj - xi) * (y - yi) / (yj - yi) + xi:
                result = not result
            j = i
        return result
    return inside


def segment(x0, y0, x1, y1, width):
    """A stroke with round ends."""
    dx, dy = x1 - x0, y1 - y0
    length2 = dx * dx + dy * dy or 1e-9
    half = width / 2.0

    def inside(x, y):
        t = max(0.0, min(1.0, ((x - x0) * dx + (y - y0) * dy) / length2))
        ex, ey = x0 + t * dx - x, y0 + t * dy - y
        return ex * ex + ey * ey <= half * half
    return inside


def rounded_rect(x0, y0, x1, y1, radius):
    def inside(x, y):
        if not (x0 <= x <= x1 and y0 <= y <= y1):
            return False
        cx = min(max(x, x0 + radius), x1 - radius)
        cy = min(max(y, y0 + radius), y1 - radius)
        return (x - cx) ** 2 + (y - cy) ** 2 <= radius * radius
    return inside


def ring(cx, cy, r_outer, r_inner):
    return lambda x, y: r_inner ** 2 <= (x - cx) ** 2 + (y - cy) ** 2 <= r_outer ** 2


def union(*shapes):
    return lambda x, y: any(s(x, y) for s in shapes)


def minus(shape, hole):
    return lambda x, y: shape(x, y) and not hole(x, y)


# ---------------------------------------------------------------------------------
# File writers


def write_png(path, image):
    height, width = len(image), len(image[0])
    raw = b"".join(b"\x00" + bytes(v for p in row for v in p) for row in image)

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    data = (b"\x89PNG\r\n\x1a\n"
            + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 9))
            + chunk(b"IEND", b""))
    with open(path, "wb") as f:
        f.write(data)


def gif_palette(image):
    """Indexes for a GIF: index 0 is transparent (pixels under half cover), the rest the
    image's colours; colours are coarsened until they fit the 255 free entries."""
    for shift in (0, 1, 2, 3, 4):
        colours = {}
        indexes = []
        for row in image:
            out = []
            for r, g, b, a in row:
                if a < 128:
                    out.append(0)
                    continue
                key = (r >> shift << shift, g >> shift << shift, b >> shift << shift)
                if key not in colours:
                    colours[key] = len(colours) + 1
                out.append(colours[key])
            indexes.append(out)
        if len(colours) <= 255:
            palette = [(0, 0, 0)] * (len(colours) + 1)
            for colour, index in colours.items():
                palette[index] = colour
            return palette, indexes
    raise ValueError("too many colours for a GIF")


def lzw_encode(indexes, min_code_size):
    """GIF's variable-width LZW, codes packed least significant bit first."""
    clear, end = 1 << min_code_size, (1 << min_code_size) + 1
    table = {(i,): i for i in range(clear)}
    next_code, code_size = end + 1, min_code_size + 1
    bits, nbits, out = 0, 0, bytearray()

    def emit(code):
        nonlocal bits, nbits
        bits |= code << nbits
        nbits += code_size
        while nbits >= 8:
            out.append(bits & 0xFF)
            bits >>= 8
            nbits -= 8

    emit(clear)
    current = ()
    for index in indexes:
        candidate = current + (index,)
        if candidate in table:
            current = candidate
            continue
        emit(table[current])
        if next_code < 4096:
            table[candidate] = next_code
            next_code += 1
            if next_code > (1 << code_size) and code_size < 12:
                code_size += 1
        else:
            emit(clear)
            table = {(i,): i for i in range(clear)}
            next_code, code_size = end + 1, min_code_size + 1
        current = (index,)
    if current:
        emit(table[current])
    emit(end)
    if nbits:
        out.append(bits & 0xFF)
    return bytes(out)


def write_gif(path, image):
    height, width = len(image), len(image[0])
    palette, indexes = gif_palette(image)
    depth = max(1, (len(palette) - 1).bit_length())
    palette += [(0, 0, 0)] * ((1 << depth) - len(palette))
    min_code_size = max(2, depth)
    pixels = [i for row in indexes for i in row]
    lzw = lzw_encode(pixels, min_code_size)
    blocks = b"".join(bytes([len(lzw[i:i + 255])]) + lzw[i:i + 255] for i in range(0, len(lzw), 255))
    data = (b"GIF89a" + struct.pack("<HHBBB", width, height, 0x80 | ((depth - 1) << 4) | (depth - 1), 0, 0)
            + bytes(v for c in palette for v in c)
            + b"\x21\xf9\x04\x01\x00\x00\x00\x00"  # graphic control: index 0 is transparent
            + b"\x2c" + struct.pack("<HHHHB", 0, 0, width, height, 0)
            + bytes([min_code_size]) + blocks + b"\x00" + b"\x3b")
    with open(path, "wb") as f:
        f.write(data)


def write_ico(path, images):
    """An icon file of 32-bit BMP entries (colour with alpha, and the AND mask)."""
    entries, bodies = [], []
    offset = 6 + 16 * len(images)
    for image in images:
        height, width = len(image), len(image[0])
        header = struct.pack("<IiiHHIIiiII", 40, width, height * 2, 1, 32, 0, 0, 0, 0, 0, 0)
        colour = b"".join(bytes((b, g, r, a)) for row in reversed(image) for r, g, b, a in row)
        mask_row = ((width + 31) // 32) * 4
        mask = bytearray()
        for row in reversed(image):
            bits = bytearray(mask_row)
            for x, p in enumerate(row):
                if p[3] < 128:
                    bits[x // 8] |= 0x80 >> (x % 8)
            mask += bits
        body = header + colour + bytes(mask)
        entries.append(struct.pack("<BBBBHHII", width % 256, height % 256, 0, 0, 1, 32, len(body), offset))
        bodies.append(body)
        offset += len(body)
    with open(path, "wb") as f:
        f.write(struct.pack("<HHH", 0, 1, len(images)) + b"".join(entries) + b"".join(bodies))


# ---------------------------------------------------------------------------------
# Pictures

WING_TOP = rgb("#2563eb")
WING_TOP_EDGE = rgb("#60a5fa")
WING_LOW = rgb("#0ea5a4")
WING_LOW_EDGE = rgb("#5eead4")
BODY = rgb("#1e293b")


def draw_butterfly(size, antennae=True):
    """The product's mark: a butterfly seen from above, wings spread."""
    c = Canvas(size, size)
    s = size / 64.0
    cx = 32 * s

    def wing_colour(base, edge, ox, oy, reach):
        def colour(x, y):
            d = math.hypot(x - ox, y - oy) / reach
            return mix(base, edge, max(0.0, min(1.0, d)))
        return colour

    for side in (-1, 1):
        top = ellipse(cx + side * 15 * s, 21 * s, 15 * s, 11 * s, side * 0.55)
        low = ellipse(cx + side * 12 * s, 41 * s, 10 * s, 8 * s, -side * 0.6)
        c.shape(low, wing_colour(WING_LOW, WING_LOW_EDGE, cx, 36 * s, 24 * s))
        c.shape(top, wing_colour(WING_TOP, WING_TOP_EDGE, cx, 30 * s, 32 * s))
        # A pale spot on each upper wing gives the mark its face.
        c.shape(ellipse(cx + side * 19 * s, 17 * s, 4 * s, 3.2 * s, side * 0.5), rgb("#dbeafe"))
    c.shape(ellipse(cx, 33 * s, 3.2 * s, 17 * s), BODY)
    c.shape(ellipse(cx, 15 * s, 3.6 * s, 3.6 * s), BODY)
    if antennae:
        for side in (-1, 1):
            c.shape(segment(cx + side * 1.5 * s, 13 * s, cx + side * 9 * s, 3.5 * s, 2.2 * s), BODY)
            c.shape(ellipse(cx + side * 9.5 * s, 3.5 * s, 2.2 * s, 2.2 * s), BODY)
    return c


def draw_share_badge(size):
    """Shared by the user: three linked nodes on a blue disc."""
    c = Canvas(size, size)
    s = size / 16.0
    c.shape(ellipse(8 * s, 8 * s, 7.6 * s, 7.6 * s), rgb("#2563eb"))
    white = rgb("#ffffff")
    a, b, d = (5.2 * s, 8 * s), (10.8 * s, 4.6 * s), (10.8 * s, 11.4 * s)
    c.shape(segment(*a, *b, 1.3 * s), white)
    c.shape(segment(*a, *d, 1.3 * s), white)
    for x, y in (a, b, d):
        c.shape(ellipse(x, y, 1.9 * s, 1.9 * s), white)
    return c


def draw_upload_badge(size):
    """Uploaded by a friend: an arrow into a tray, green. Crisp edges: a GIF has no
    partial transparency."""
    c = Canvas(size, size)
    s = size / 16.0
    green = rgb("#16a34a")
    c.shape(rounded_rect(0.5 * s, 0.5 * s, 15.5 * s, 15.5 * s, 3.5 * s), green, crisp=True)
    white = rgb("#ffffff")
    c.shape(polygon([(8 * s, 2.5 * s), (12.5 * s, 7 * s), (9.5 * s, 7 * s), (9.5 * s, 10.5 * s),
                     (6.5 * s, 10.5 * s), (6.5 * s, 7 * s), (3.5 * s, 7 * s)]), white)
    c.rect(3 * s, 12 * s, 13 * s, 13.5 * s, white, crisp=False)
    return c


# 5x7 capitals and digits for the icon labels.
FONT = {
    "A": ["01110", "10001", "10001", "11111", "10001", "10001", "10001"],
    "B": ["11110", "10001", "10001", "11110", "10001", "10001", "11110"],
    "C": ["01110", "10001", "10000", "10000", "10000", "10001", "01110"],
    "D": ["11110", "10001", "10001", "10001", "10001", "10001", "11110"],
    "E": ["11111", "10000", "10000", "11110", "10000", "10000", "11111"],
    "F": ["11111", "10000", "10000", "11110", "10000", "10000", "10000"],
    "G": ["01110", "10001", "10000", "10111", "10001", "10001", "01111"],
    "H": ["10001", "10001", "10001", "11111", "10001", "10001", "10001"],
    "I": ["111", "010", "010", "010", "010", "010", "111"],
    "J": ["00111", "00010", "00010", "00010", "00010", "10010", "01100"],
    "L": ["10000", "10000", "10000", "10000", "10000", "10000", "11111"],
    "M": ["10001", "11011", "10101", "10101", "10001", "10001", "10001"],
    "N": ["10001", "11001", "10101", "10011", "10001", "10001", "10001"],
    "O": ["01110", "10001", "10001", "10001", "10001", "10001", "01110"],
    "P": ["11110", "10001", "10001", "11110", "10000", "10000", "10000"],
    "R": ["11110", "10001", "10001", "11110", "10100", "10010", "10001"],
    "S": ["01111", "10000", "10000", "01110", "00001", "00001", "11110"],
    "T": ["11111", "00100", "00100", "00100", "00100", "00100", "00100"],
    "V": ["10001", "10001", "10001", "10001", "10001", "01010", "00100"],
    "W": ["10001", "10001", "10001", "10101", "10101", "10101", "01010"],
    "X": ["10001", "10001", "01010", "00100", "01010", "10001", "10001"],
    "K": ["10001", "10010", "10100", "11000", "10100", "10010", "10001"],
    "U": ["10001", "10001", "10001", "10001", "10001", "10001", "01110"],
    "Z": ["11111", "00001", "00010", "00100", "01000", "10000", "11111"],
    "2": ["01110", "10001", "00001", "00010", "00100", "01000", "11111"],
    "3": ["11110", "00001", "00001", "01110", "00001", "00001", "11110"],
    "4": ["00010", "00110", "01010", "10010", "11111", "00010", "00010"],
    "7": ["11111", "00001", "00010", "00100", "01000", "01000", "01000"],
}


def text_width(label):
    return sum(len(FONT[ch][0]) for ch in label) + len(label) - 1


def draw_text(c, label, x, y, colour):
    for ch in label:
        glyph = FONT[ch]
        for row, bits in enumerate(glyph):
            for col, bit in enumerate(bits):
                if bit == "1":
                    c.pixel(x + col, y + row, colour)
        x += len(glyph[0]) + 1


# Icon families: band colour and the small picture on the page.
FAMILIES = {
    "image": ("#9333ea", "picture"),
    "text": ("#475569", "lines"),
    "web": ("#ea580c", "code"),
    "word": ("#2563eb", "lines"),
    "pdf": ("#dc2626", "lines"),
    "slides": ("#c2410c", "bars"),
    "sheet": ("#15803d", "grid"),
    "video": ("#db2777", "play"),
    "audio": ("#0891b2", "note"),
    "archive": ("#a16207", "zipper"),
}

ICONS = [
    ("jpg", "image", "JPG"), ("jpeg", "image", "JPEG"), ("gif", "image", "GIF"),
    ("bmp", "image", "BMP"), ("png", "image", "PNG"), ("tif", "image", "TIF"),
    ("txt", "text", "TXT"), ("rtf", "text", "RTF"),
    ("htm", "web", "HTM"), ("html", "web", "HTML"), ("css", "web", "CSS"),
    ("xsl", "web", "XSL"), ("xml", "web", "XML"),
    ("doc", "word", "DOC"), ("pdf", "pdf", "PDF"), ("ppt", "slides", "PPT"), ("xls", "sheet", "XLS"),
    ("avi", "video", "AVI"), ("mpg", "video", "MPG"), ("mpeg", "video", "MPEG"),
    ("mpe", "video", "MPE"), ("mov", "video", "MOV"),
    ("mp3", "audio", "MP3"), ("wav", "audio", "WAV"),
    # Common types of today's video, sound and archives.
    ("webp", "image", "WEBP"),
    ("mp4", "video", "MP4"), ("m4v", "video", "M4V"), ("mkv", "video", "MKV"), ("webm", "video", "WEBM"),
    ("ogv", "video", "OGV"), ("wmv", "video", "WMV"), ("flv", "video", "FLV"),
    ("m4a", "audio", "M4A"), ("aac", "audio", "AAC"), ("ogg", "audio", "OGG"), ("oga", "audio", "OGA"),
    ("opus", "audio", "OPUS"), ("flac", "audio", "FLAC"), ("wma", "audio", "WMA"),
    ("zip", "archive", "ZIP"), ("7z", "archive", "7Z"), ("rar", "archive", "RAR"), ("tar", "archive", "TAR"),
    ("gz", "archive", "GZ"), ("tgz", "archive", "TGZ"), ("bz2", "archive", "BZ2"), ("xz", "archive", "XZ"),
]

PAGE = rgb("#ffffff")
PAGE_EDGE = rgb("#94a3b8")
FOLD = rgb("#e2e8f0")
INK = rgb("#64748b")

ICON_SIZE = 32
PAGE_LEFT, PAGE_RIGHT, PAGE_TOP, PAGE_BOTTOM, FOLD_SIZE = 6, 26, 1, 31, 7


def draw_page(c):
    """The sheet of paper every file icon starts from, with a folded top right corner."""
    l, r, t, b, f = PAGE_LEFT, PAGE_RIGHT, PAGE_TOP, PAGE_BOTTOM, FOLD_SIZE
    for y in range(t, b):
        for x in range(l, r):
            if x - (r - f) > y - t:  # cut away the corner beyond the fold's diagonal
                continue
            edge = x in (l, r - 1) or y in (t, b - 1) or x - (r - f) == y - t
            c.pixel(x, y, PAGE_EDGE if edge else PAGE)
    for y in range(t, t + f):
        for x in range(r - f, r):
            if x - (r - f) <= y - t:
                on_edge = x == r - f or y == t + f - 1 or x - (r - f) == y - t
                c.pixel(x, y, PAGE_EDGE if on_edge else FOLD)


def draw_motif(c, motif, colour):
    """The family's small picture in the upper half of the page."""
    x0, y0 = PAGE_LEFT + 3, PAGE_TOP + 4
    if motif == "lines":
        for i, length in enumerate((10, 13, 13, 9)):
            c.rect(x0, y0 + 2 * i + 1, x0 + length, y0 + 2 * i + 2, INK)
    elif motif == "picture":
        c.shape(ellipse(x0 + 10.5, y0 + 2.5, 1.8, 1.8), rgb("#f59e0b"))
        c.shape(polygon([(x0, y0 + 10), (x0 + 5, y0 + 3.5), (x0 + 9, y0 + 10)]), colour)
        c.shape(polygon([(x0 + 5, y0 + 10), (x0 + 9.5, y0 + 5.5), (x0 + 14, y0 + 10)]), mix(colour, PAGE, 0.4))
    elif motif == "code":
        c.shape(segment(x0 + 4, y0 + 2, x0 + 1, y0 + 5.5, 1.4), INK)
        c.shape(segment(x0 + 1, y0 + 5.5, x0 + 4, y0 + 9, 1.4), INK)
        c.shape(segment(x0 + 10, y0 + 2, x0 + 13, y0 + 5.5, 1.4), INK)
        c.shape(segment(x0 + 13, y0 + 5.5, x0 + 10, y0 + 9, 1.4), INK)
        c.shape(segment(x0 + 8.2, y0 + 1.5, x0 + 5.8, y0 + 9.5, 1.3), colour)
    elif motif == "bars":
        for i, h in enumerate((4, 7, 5, 9)):
            c.rect(x0 + 1 + 3 * i, y0 + 10 - h, x0 + 3 + 3 * i, y0 + 10, colour if i == 3 else INK)
    elif motif == "grid":
        for i in range(5):
            c.rect(x0, y0 + 1 + 2 * i, x0 + 14, y0 + 2 + 2 * i, INK)
        for j in (0, 5, 9, 13):
            c.rect(x0 + j, y0 + 1, x0 + j + 1, y0 + 10, INK)
    elif motif == "play":
        c.shape(ellipse(x0 + 7, y0 + 5.5, 5.5, 5.5), colour)
        c.shape(polygon([(x0 + 5.3, y0 + 2.7), (x0 + 10, y0 + 5.5), (x0 + 5.3, y0 + 8.3)]), PAGE)
    elif motif == "zipper":
        # Teeth down the middle of the page and the pull at their end.
        for i in range(5):
            side = 0 if i % 2 == 0 else 2
            c.rect(x0 + 5 + side, y0 + 2 * i, x0 + 7 + side, y0 + 2 * i + 1, colour)
        c.rect(x0 + 5, y0 + 10, x0 + 9, y0 + 12, INK)
    elif motif == "note":
        c.shape(ellipse(x0 + 4, y0 + 8.5, 2.4, 1.8, -0.4), colour)
        c.shape(ellipse(x0 + 11, y0 + 7.5, 2.4, 1.8, -0.4), colour)
        c.rect(x0 + 5.6, y0 + 1.5, x0 + 6.8, y0 + 8.5, colour, crisp=False)
        c.rect(x0 + 12.6, y0 + 0.5, x0 + 13.8, y0 + 7.5, colour, crisp=False)
        c.shape(polygon([(x0 + 5.6, y0 + 1.5), (x0 + 13.8, y0 + 0.3), (x0 + 13.8, y0 + 2.3),
                         (x0 + 5.6, y0 + 3.5)]), colour)


def draw_file_icon(family, label):
    c = Canvas(ICON_SIZE, ICON_SIZE)
    draw_page(c)
    if family is None:
        draw_motif(c, "lines", INK)
        for i, length in enumerate((13, 11, 13)):
            c.rect(PAGE_LEFT + 3, 20 + 2 * i, PAGE_LEFT + 3 + length, 21 + 2 * i, INK)
        return c
    band_hex, motif = FAMILIES[family]
    band = rgb(band_hex)
    draw_motif(c, motif, band)
    width = text_width(label)
    left = min(PAGE_LEFT + 1, (ICON_SIZE - width) // 2 - 2)
    right = max(PAGE_RIGHT - 1, left + width + 4)
    c.rect(left, 17, right, 28, band)
    draw_text(c, label, left + (right - left - width + 1) // 2, 19, rgb("#ffffff"))
    return c


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                                              "..", "installation")
    images = os.path.join(root, "images")
    icons = os.path.join(root, "icons")
    os.makedirs(images, exist_ok=True)
    os.makedirs(icons, exist_ok=True)

    write_png(os.path.join(images, "logo.png"), draw_butterfly(96).rgba8())
    write_ico(os.path.join(images, "favicon.ico"),
              [draw_butterfly(16, antennae=False).rgba8(), draw_butterfly(32).rgba8()])
    write_png(os.path.join(images, "type_share.png"), draw_share_badge(32).rgba8())
    write_gif(os.path.join(images, "type_upload.gif"), draw_upload_badge(16).rgba8())
    write_gif(os.path.join(icons, "aaa.gif"), draw_file_icon(None, "").rgba8())
    for extension, family, label in ICONS:
        write_gif(os.path.join(icons, extension + ".gif"), draw_file_icon(family, label).rgba8())


if __name__ == "__main__":
    main()
