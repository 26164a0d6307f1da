#!/usr/bin/env python3
"""Draws the bundle's images (python3 standard library only); the outputs are committed.
Usage: gen_bundle_images.py [RESOURCES_DIR].
The framework's resource files name 24-bit BMP images: each is written for the 320x480 screen
into Resource/ and at double size into Resource/640/. The native screens' skins are PNG files in
Resource/<subfolder>/, each beside its @2x twin."""
import math
import os
import struct
import sys
import zlib


def png(path, w, h, pixel):
    rows = b"".join(b"\0" + b"".join(bytes(pixel(x, y, w, h)) for x in range(w)) for y in range(h))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    data = (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 6, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(rows, 9)) + chunk(b"IEND", b""))
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def bmp(path, w, h, pixel):
    row_bytes = (w * 3 + 3) // 4 * 4
    rows = []
    for y in range(h - 1, -1, -1):  # bottom-up
        row = bytearray()
        for x in range(w):
            r, g, b, a = pixel(x, y, w, h)
            # Alpha over the dark bar colour: BMP rows carry no alpha.
            row += bytes((b * a // 255 + 40 * (255 - a) // 255, g * a // 255 + 36 * (255 - a) // 255,
                          r * a // 255 + 36 * (255 - a) // 255))
        rows.append(bytes(row) + b"\0" * (row_bytes - len(row)))
    body = b"".join(rows)
    header = struct.pack("<2sIHHI", b"BM", 54 + len(body), 0, 0, 54)
    info = struct.pack("<IiiHHIIiiII", 40, w, h, 1, 24, 0, len(body), 2835, 2835, 0, 0)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(header + info + body)


def gif(path, w, h, frames, palette):
    """An animated GIF: each frame a function (x, y, w, h) -> palette index, 20 ms apart, looping.
    Codes are 8 bits wide throughout: a clear code comes before the table would grow."""
    def lzw(indices):
        clear, codes, out, bits, nbits = 128, [], bytearray(), 0, 0
        for i, v in enumerate(indices):
            if i % 120 == 0:
                codes.append(clear)
            codes.append(v)
        codes.append(clear + 1)
        for c in codes:
            bits |= c << nbits
            nbits += 8
            while nbits >= 8:
                out.append(bits & 0xFF)
                bits >>= 8
                nbits -= 8
        return b"".join(bytes([len(out[i:i + 255])]) + out[i:i + 255] for i in range(0, len(out), 255)) + b"\0"

    table = b"".join(bytes(c) for c in palette) + b"\0\0\0" * (128 - len(palette))
    data = b"GIF89a" + struct.pack("<HHBBB", w, h, 0xF6, 0, 0) + table
    data += b"\x21\xff\x0bNETSCAPE2.0\x03\x01\x00\x00\x00"
    for frame in frames:
        data += b"\x21\xf9\x04\x00" + struct.pack("<H", 2) + b"\x00\x00"
        data += b"\x2c" + struct.pack("<HHHHB", 0, 0, w, h, 0) + b"\x07"
        data += lzw([frame(x, y, w, h) for y in range(h) for x in range(w)])
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data + b"\x3b")


def spinner_frame(step):
    """A quarter of the square lit, turning with the step."""
    def index(x, y, w, h):
        quarter = (2 if y >= h // 2 else 0) + (1 if x >= w // 2 else 0)
        return 1 if quarter == [0, 1, 3, 2][step % 4] else 0
    return index


def loading(x, y, w, h):
    """Eight dots on a ring, fading clockwise from the top."""
    cx, cy, ring, dot = (w - 1) / 2, (h - 1) / 2, w * 0.36, w * 0.11
    for i in range(8):
        a = i * math.pi / 4
        dx, dy = cx + ring * math.sin(a), cy - ring * math.cos(a)
        d = math.hypot(x - dx, y - dy)
        if d <= dot:
            alpha = int(255 * (1 - i / 9) * min(1.0, dot - d + 0.5))
            return (255, 255, 255, max(0, alpha))
    return (0, 0, 0, 0)


def tab_background(x, y, w, h):
    """A dark gradient for bars, lighter at the top edge."""
    shade = 58 - int(30 * y / max(1, h - 1))
    return (shade, shade, shade + 6, 255)


FRAMEWORK_IMAGES = [("common/loading.bmp", 25, 25, loading), ("common/bar_bg.bmp", 4, 44, tab_background)]
def flat(r, g, b, a=255):
    """One colour over the whole picture."""
    return lambda x, y, w, h: (r, g, b, a)


def framed(r, g, b):
    """One colour with a darker one-pixel frame, so a picture's extent shows in snapshots."""
    def pixel(x, y, w, h):
        edge = x in (0, w - 1) or y in (0, h - 1)
        return (r // 2, g // 2, b // 2, 255) if edge else (r, g, b, 255)
    return pixel


# The catalogue's pictures: PNG canvases of flat colours, each colour telling the picture apart.
CATALOGUE_IMAGES = [
    ("browser_wnd/title_bg.png", 320, 44, flat(0x20, 0x60, 0xA0)),
    ("browser_wnd/return_btn_normal.png", 60, 36, framed(0x30, 0x80, 0x30)),
    ("browser_wnd/return_btn_down.png", 60, 36, framed(0x80, 0x30, 0x30)),
    ("update_wnd/update_wnd_bg.png", 320, 480, flat(0x10, 0x10, 0x18, 0xC0)),
    ("update_wnd/update_dulmar_logo.png", 320, 129, framed(0xE0, 0x80, 0x20)),
    ("update_wnd/update_page_logo.png", 79, 16, framed(0xC0, 0xC0, 0xC0)),
    ("update_wnd/button_normal.png", 58, 38, framed(0x30, 0x70, 0xC0)),
    ("update_wnd/button_down.png", 58, 38, framed(0x20, 0x40, 0x80)),
    ("image/loading_wnd/main_enter_loading_wnd_bg.png", 320, 460, flat(0x18, 0x30, 0x58)),
    ("app_main_wnd/app_main_wnd_title_bg.png", 320, 44, flat(0x20, 0x50, 0x90)),
    ("app_main_wnd/logo.png", 32, 33, framed(0xF0, 0xA0, 0x20)),
    ("app_main_wnd/logo_page_home.png", 104, 33, framed(0xE0, 0xE0, 0xE0)),
    ("app_main_wnd/local_btn_normal.png", 64, 60, framed(0x40, 0x40, 0x40)),
    ("app_main_wnd/local_btn_count_circle.png", 32, 32, flat(0xD0, 0x20, 0x20)),
    ("app_main_wnd/local_btn_count_eclipse.png", 32, 32, flat(0xA0, 0x10, 0x60)),
    ("app_main_wnd/copyright_btn_normal.png", 32, 32, framed(0x90, 0x90, 0x90)),
    ("app_main_wnd/copyright_btn_down.png", 32, 32, framed(0x50, 0x50, 0x50)),
] + [("app_main_wnd/%s_btn_%s.png" % (name, look), 64, 60, framed(*colour))
     for name in ("home", "channel", "search", "history")
     for look, colour in (("normal", (0x30, 0x30, 0x30)), ("down", (0x10, 0x70, 0xD0)))] + [
    ("app_main_wnd/nav_%s_nav_tab_%s.png" % (name, look), 80, 58, framed(*colour))
    for name in ("movie", "series", "tv", "comics")
    for look, colour in (("unselected", (0x60, 0x60, 0x60)), ("selected", (0xF0, 0x80, 0x10)))]

# The category pages' header pictures, one colour per channel.
CATALOGUE_IMAGES += [
    ("app_main_wnd/page_category_head_bar_%s.png" % name, 98, 38, flat(*colour))
    for name, colour in (("movie", (0xC0, 0x30, 0x30)), ("series", (0x30, 0xA0, 0x40)), ("tv", (0x30, 0x50, 0xC0)),
                         ("comics", (0xB0, 0x90, 0x10)))]

# The history page's pictures.
CATALOGUE_IMAGES += [
    ("history/history_title_bg.png", 320, 44, flat(0x28, 0x58, 0x98)),
    ("history/logo.png", 32, 33, framed(0xF0, 0xA0, 0x20)),
    ("history/logo_content.png", 104, 33, framed(0xD8, 0xD8, 0xD8)),
    ("history/info_bg.png", 320, 36, flat(0xE8, 0xE8, 0xE8)),
    ("history/history_clean_btn.png", 73, 28, framed(0x50, 0x90, 0xD0)),
    ("history/history_clean_btn_on.png", 73, 28, framed(0x20, 0x50, 0x90)),
    ("history/item_bg.png", 320, 60, flat(0xD0, 0xE4, 0xF8)),
    ("history/cutline.png", 320, 1, flat(0xC8, 0xC8, 0xC8)),
    ("history/play.png", 52, 52, framed(0x30, 0xA0, 0x50)),
    ("history/msg_wnd_bg.png", 284, 147, flat(0x18, 0x18, 0x20, 0xE0)),
    ("history/three_btns_normal.png", 88, 44, framed(0x40, 0x70, 0xB0)),
    ("history/three_btns_down.png", 88, 44, framed(0x20, 0x38, 0x60)),
]

# The search page's pictures.
CATALOGUE_IMAGES += [
    ("search_window/search_title_bg.png", 320, 44, flat(0x30, 0x48, 0x90)),
    ("search_window/logo.png", 32, 33, framed(0xF0, 0xA0, 0x20)),
    ("search_window/search_bg.png", 320, 66, flat(0xDC, 0xDC, 0xDC)),
    ("search_window/hot_key_logo.png", 110, 17, framed(0xE0, 0x60, 0x30)),
    ("search_window/search_rect_bg.png", 225, 40, framed(0xFF, 0xFF, 0xFF)),
    ("search_window/search_center_bg.png", 177, 40, flat(0xFE, 0xFE, 0xFE)),
    ("search_window/search_btn.png", 68, 38, framed(0x30, 0x80, 0xD0)),
    ("search_window/search_btn_on.png", 68, 38, framed(0x18, 0x40, 0x68)),
    ("search_window/search_cancel_btn.png", 43, 40, framed(0xB0, 0xB0, 0xB0)),
]

def half(left, right):
    """The left half in one colour, the right half in another."""
    return lambda x, y, w, h: left + (255,) if x < w // 2 else right + (255,)


# The search result page's pictures, and the stars and poster frames the film cells share.
CATALOGUE_IMAGES += [
    ("search_result_wnd/cutline.png", 320, 44, flat(0x38, 0x60, 0xA8)),
    ("search_result_wnd/pane_bar_bg.png", 320, 36, flat(0xE4, 0xE4, 0xEC)),
    ("search_result_wnd/pane_top.png", 320, 10, flat(0xD0, 0xD8, 0xE8)),
    ("search_result_wnd/pane_middle.png", 320, 10, flat(0xEC, 0xF0, 0xF6)),
    ("search_result_wnd/pane_bottom.png", 320, 10, flat(0xC0, 0xC8, 0xD8)),
    ("search_result_wnd/return_btn_normal.png", 56, 32, framed(0x40, 0x80, 0x40)),
    ("search_result_wnd/return_btn_down.png", 56, 32, framed(0x80, 0x40, 0x40)),
    ("search_result_wnd/result_none_hint.png", 320, 120, flat(0xF0, 0xE0, 0xC0)),
    ("search_result_wnd/movie_looked.png", 20, 20, flat(0x20, 0xB0, 0x60)),
    ("search_result_wnd/movie_chargeable.png", 23, 23, flat(0xE0, 0xB0, 0x10)),
    ("search_result_wnd/list_play_tip.png", 52, 52, framed(0x30, 0xA0, 0x50)),
    ("search_result_wnd/split_line.png", 320, 2, flat(0xB8, 0xB8, 0xB8)),
    ("common/poster_bg_120_168.png", 61, 84, flat(0x90, 0x90, 0x90)),
    ("common/movie_prev_poster_120_168.png", 61, 84, flat(0xA8, 0xA8, 0xB0)),
    ("common/star.png", 9, 11, flat(0xC8, 0xC8, 0xC8)),
    ("common/star_on.png", 9, 11, flat(0xF8, 0xC0, 0x00)),
    ("common/star_half_on.png", 9, 11, half((0xF8, 0xC0, 0x00), (0xC8, 0xC8, 0xC8))),
    ("common/movie_serialise_bg.png", 103, 31, flat(0x30, 0x30, 0x30, 0xC0)),
]

# The login window's pictures.
CATALOGUE_IMAGES += [
    ("login_window/body_bg.png", 320, 460, flat(0x2A, 0x2E, 0x38)),
    ("login_window/headbar_bg.png", 320, 44, flat(0x18, 0x58, 0x98)),
    ("login_window/headbar_cancel.png", 57, 26, framed(0x50, 0x60, 0x70)),
    ("login_window/headbar_cancel_on.png", 57, 26, framed(0x30, 0x38, 0x40)),
    ("login_window/bottom_login.png", 270, 34, framed(0x20, 0xA0, 0x40)),
    ("login_window/bottom_login_on.png", 270, 34, framed(0x10, 0x60, 0x20)),
    ("login_window/context_bg.png", 218, 72, framed(0x3C, 0x42, 0x50)),
    ("login_window/context_account_passwd_bg_left.png", 76, 75, framed(0xD8, 0xD8, 0xD8)),
    ("login_window/context_account_passwd_bg_right.png", 193, 75, framed(0xF4, 0xF4, 0xF4)),
]

# The catalogue's message window.
CATALOGUE_IMAGES += [
    ("common/msg_wnd_bg.png", 260, 180, framed(0x20, 0x24, 0x30)),
    ("common/msg_wnd_one_btn_normal.png", 100, 34, framed(0x30, 0x70, 0xC0)),
    ("common/msg_wnd_one_btn_down.png", 100, 34, framed(0x20, 0x40, 0x80)),
]

# The save dialogs' pictures.
CATALOGUE_IMAGES += [
    ("save_wnd/msg_wnd_bg.png", 284, 147, flat(0x1C, 0x20, 0x2C, 0xE8)),
    ("save_wnd/three_btns_normal.png", 88, 44, framed(0x38, 0x78, 0xB8)),
    ("save_wnd/three_btns_down.png", 88, 44, framed(0x18, 0x3C, 0x68)),
]

# The local-videos window's pictures: each a flat colour of its own, lit and unlit bar pieces apart.
CATALOGUE_IMAGES += [
    ("local_wnd/title_bg.png", 320, 44, flat(0x24, 0x4C, 0x84)),
    ("local_wnd/cutline.png", 4, 36, flat(0xE4, 0xE0, 0xD8)),
    ("local_wnd/return_normal.png", 57, 28, flat(0x3A, 0x6E, 0xA8)),
    ("local_wnd/return_hover.png", 57, 28, flat(0x1E, 0x3C, 0x5E)),
    ("local_wnd/return_disable.png", 57, 28, flat(0x90, 0x94, 0x98)),
    ("local_wnd/delete_btn_normal.png", 73, 28, flat(0xB4, 0x46, 0x3C)),
    ("local_wnd/delete_btn_hover.png", 73, 28, flat(0x6C, 0x22, 0x1E)),
    ("local_wnd/wifi_normal.png", 270, 36, flat(0x2E, 0x8A, 0x56)),
    ("local_wnd/wifi_press.png", 270, 36, flat(0x16, 0x4E, 0x30)),
    ("local_wnd/empty_notice.png", 320, 376, flat(0xEC, 0xE6, 0xD2)),
    ("local_wnd/no_pic.png", 60, 80, flat(0x7A, 0x68, 0x9C)),
    ("local_wnd/item_bg.png", 4, 85, flat(0xF4, 0xF6, 0xFA)),
    ("local_wnd/movie_looked.png", 20, 20, flat(0xE8, 0x8C, 0x1A)),
    ("local_wnd/wifi_icon.png", 38, 21, flat(0x1C, 0xA4, 0xC8)),
    ("local_wnd/progress_left.png", 5, 7, flat(0xC4, 0xC4, 0xC4)),
    ("local_wnd/progress_center.png", 4, 7, flat(0xD6, 0xD6, 0xD6)),
    ("local_wnd/progress_right.png", 5, 7, flat(0xB2, 0xB2, 0xB2)),
    ("local_wnd/progress_left_on.png", 5, 7, flat(0x10, 0x90, 0x30)),
    ("local_wnd/progress_center_on.png", 4, 7, flat(0x20, 0xC0, 0x40)),
    ("local_wnd/progress_right_on.png", 5, 7, flat(0x08, 0x60, 0x20)),
    ("local_wnd/state_waiting.png", 44, 44, flat(0xD0, 0xB0, 0x20)),
    ("local_wnd/state_downloading.png", 44, 44, flat(0x20, 0x70, 0xD0)),
    ("local_wnd/state_pause.png", 44, 44, flat(0x80, 0x40, 0xB0)),
    ("local_wnd/state_finished.png", 44, 44, flat(0x30, 0xA8, 0x70)),
    ("local_wnd/state_failed.png", 44, 44, flat(0xD0, 0x30, 0x30)),
    ("local_wnd/item_del_btn_normal.png", 31, 31, flat(0xE0, 0x50, 0x50)),
    ("local_wnd/item_del_btn_hover.png", 31, 31, flat(0x98, 0x28, 0x28)),
    ("local_wnd/item_del_btn_confirm_normal.png", 64, 36, flat(0xF0, 0x70, 0x20)),
    ("local_wnd/item_del_btn_confirm_hover.png", 64, 36, flat(0xA8, 0x48, 0x10)),
]

# The about page's pictures.
CATALOGUE_IMAGES += [
    ("rights_wnd/bg_title_bg.png", 320, 44, flat(0x20, 0x50, 0x90)),
    ("rights_wnd/bg_body_bg.png", 320, 437, flat(0xEE, 0xEE, 0xF0)),
    ("rights_wnd/bg_body_sub_bg.png", 320, 436, flat(0xF4, 0xF4, 0xF6)),
    ("rights_wnd/bg_btn_top.png", 296, 10, flat(0xFF, 0xFF, 0xFF)),
    ("rights_wnd/bg_btn_mid.png", 296, 230, flat(0xFF, 0xFF, 0xFF)),
    ("rights_wnd/bg_btn_bottom.png", 296, 7, flat(0xFF, 0xFF, 0xFF)),
    ("rights_wnd/bg_btn_sep.png", 296, 1, flat(0xC8, 0xC8, 0xC8)),
    ("rights_wnd/bg_btn_arrows.png", 10, 14, framed(0x90, 0x90, 0x90)),
    ("rights_wnd/return_normal.png", 57, 26, framed(0x30, 0x80, 0x30)),
    ("rights_wnd/return_hover.png", 57, 26, framed(0x80, 0x30, 0x30)),
    ("rights_wnd/return_disable.png", 57, 26, framed(0x60, 0x60, 0x60)),
    ("rights_wnd/vip_rank_vip1.png", 24, 13, framed(0xF0, 0x58, 0x20)),
    ("rights_wnd/vip_rank_vip2.png", 24, 13, framed(0xF0, 0x70, 0x20)),
    ("rights_wnd/vip_rank_vip3.png", 24, 13, framed(0xF0, 0x88, 0x20)),
    ("rights_wnd/vip_rank_vip4.png", 24, 13, framed(0xF0, 0xA0, 0x20)),
    ("rights_wnd/vip_rank_vip5.png", 24, 13, framed(0xF0, 0xB8, 0x20)),
    ("rights_wnd/vip_rank_vip6.png", 24, 13, framed(0xF0, 0xD0, 0x20)),
    ("rights_wnd/btn_logout_normal.png", 294, 36, framed(0xC0, 0x30, 0x30)),
    ("rights_wnd/btn_logout_down.png", 294, 36, framed(0x80, 0x20, 0x20)),
    ("rights_wnd/rights_feedback_bg.png", 320, 436, flat(0xF0, 0xF0, 0xE8)),
    ("rights_wnd/suggestion_box.png", 287, 67, framed(0xFF, 0xFF, 0xFF)),
    ("rights_wnd/describe_box.png", 287, 97, framed(0xFF, 0xFF, 0xFF)),
    ("rights_wnd/checkbox_select.png", 14, 14, framed(0x20, 0x90, 0x30)),
    ("rights_wnd/checkbox_unselect.png", 14, 14, framed(0xE0, 0xE0, 0xE0)),
    ("rights_wnd/commit_btn_normal.png", 286, 35, framed(0x30, 0x70, 0xC0)),
    ("rights_wnd/commit_btn_down.png", 286, 35, framed(0x20, 0x40, 0x80)),
]

# The home page's pictures: carousel frame and dots, section headers and film rows, link buttons.
CATALOGUE_IMAGES += [
    ("app_main_wnd/big_poster_masking_top.png", 320, 8, flat(0x30, 0x30, 0x38)),
    ("app_main_wnd/big_poster_masking_bottom.png", 320, 8, flat(0x30, 0x30, 0x38)),
    ("app_main_wnd/big_poster_masking_left.png", 7, 124, flat(0x30, 0x30, 0x38)),
    ("app_main_wnd/big_poster_masking_right.png", 7, 124, flat(0x30, 0x30, 0x38)),
    ("app_main_wnd/page_home_big_poster_bg.png", 316, 19, flat(0x10, 0x10, 0x10, 0x80)),
    ("app_main_wnd/page_home_dot_normal.png", 12, 9, flat(0x90, 0x90, 0x90)),
    ("app_main_wnd/page_home_dot_selected.png", 12, 9, flat(0xF0, 0x60, 0x10)),
    ("app_main_wnd/tree_top_item_bg.png", 320, 41, flat(0xE8, 0xE8, 0xE8)),
    ("app_main_wnd/tree_top_item_hover.png", 320, 41, flat(0xB8, 0xD0, 0xF0)),
    ("app_main_wnd/tree_top_item_right_tag.png", 10, 14, flat(0x20, 0x80, 0x20)),
    ("app_main_wnd/tree_top_item_upward_tag.png", 14, 10, flat(0x20, 0x20, 0xC0)),
    ("app_main_wnd/tree_top_item_downward_tag.png", 14, 10, flat(0xC0, 0x20, 0x20)),
    ("app_main_wnd/tree_sub_item_bg.png", 320, 85, flat(0xF6, 0xF6, 0xF6)),
    ("app_main_wnd/tree_sub_item_down_bg.png", 320, 85, flat(0xD8, 0xE4, 0xF4)),
    ("app_main_wnd/tree_sub_item_play.png", 52, 52, framed(0x30, 0xA0, 0x50)),
    ("app_main_wnd/html_page_category_btn_normal.png", 159, 63, framed(0x50, 0x70, 0xA0)),
    ("app_main_wnd/html_page_category_btn_hover.png", 159, 63, framed(0x28, 0x38, 0x50)),
    ("app_main_wnd/html_page_ranking_btn_normal.png", 158, 63, framed(0xA0, 0x60, 0x40)),
    ("app_main_wnd/html_page_ranking_btn_hover.png", 158, 63, framed(0x50, 0x30, 0x20)),
    ("common/movie_chargeable.png", 23, 23, flat(0xE0, 0xB0, 0x10)),
]

# The category page's pictures: film cell marks, the filter window and its choice buttons, the hint.
CATALOGUE_IMAGES += [
    ("app_main_wnd/page_category_movie_looked.png", 20, 20, flat(0x20, 0xB0, 0x60)),
    ("app_main_wnd/page_category_list_play_tip.png", 52, 52, framed(0x30, 0xA0, 0x50)),
    ("app_main_wnd/filter_wnd_bg.png", 320, 233, flat(0xF0, 0xF0, 0xF4)),
    ("app_main_wnd/filter_wnd_top_title_pane.png", 320, 36, flat(0xDC, 0xE0, 0xE8)),
    ("app_main_wnd/filter_wnd_sub_little_pane.png", 265, 44, flat(0xE6, 0xE8, 0xEE)),
    ("app_main_wnd/filter_wnd_popup_btn_normal.png", 67, 33, framed(0x40, 0x80, 0xC0)),
    ("app_main_wnd/filter_wnd_popup_btn_down.png", 67, 33, framed(0x20, 0x40, 0x60)),
    ("app_main_wnd/filter_wnd_confirm_btn_normal.png", 72, 33, framed(0x30, 0xA0, 0x40)),
    ("app_main_wnd/filter_wnd_confirm_btn_down.png", 72, 33, framed(0x18, 0x50, 0x20)),
    ("app_main_wnd/filter_wnd_popup_btn_pane_bg_up.png", 320, 37, flat(0xD0, 0xD8, 0xE8)),
    ("app_main_wnd/filter_wnd_popup_btn_pane_bg_down.png", 320, 37, flat(0xE8, 0xD8, 0xD0)),
    ("app_main_wnd/filter_wnd_type_btn_selected.png", 58, 42, flat(0x30, 0x70, 0xD0)),
] + [("app_main_wnd/filter_wnd_order_%s_btn_%s.png" % (end, look), 68, 42, flat(*colour))
     for end, normal in (("left", (0xC0, 0xC8, 0xD0)), ("mid", (0xC8, 0xC8, 0xC8)), ("right", (0xD0, 0xC8, 0xC0)))
     for look, colour in (("normal", normal), ("selected", (0x30, 0x70, 0xD0)))] + [
    ("app_main_wnd/first_load_bg.png", 320, 480, flat(0x00, 0x00, 0x00, 0xA0)),
    ("app_main_wnd/first_load_title.png", 204, 85, framed(0xF0, 0xD0, 0x40)),
]

# The movie detail page's pictures: head, tab faces (each look its own colour), list pieces, cells.
CATALOGUE_IMAGES += [
    ("page_movie_detail/title_bg.png", 320, 44, flat(0x26, 0x4C, 0x8C)),
    ("page_movie_detail/return_btn_normal.png", 56, 32, framed(0x40, 0x80, 0x40)),
    ("page_movie_detail/return_btn_down.png", 56, 32, framed(0x80, 0x40, 0x40)),
] + [("page_movie_detail/%s_btn_%s.png" % (name, look), 80, 36, framed(*colour))
     for name in ("play", "download", "comment", "introduct")
     for look, colour in (("normal", (0xB0, 0xB8, 0xC8)), ("hover", (0x70, 0x88, 0xB0)),
                          ("selected", (0x20, 0x70, 0xE0)))] + [
    ("page_movie_detail/download_btn_unable.png", 80, 36, framed(0x60, 0x60, 0x60)),
    ("page_movie_detail/episode_list_bg_top.png", 320, 10, flat(0xE0, 0xE8, 0xF4)),
    ("page_movie_detail/episode_list_bg_center.png", 320, 10, flat(0xFC, 0xFC, 0xFC)),
] + [("page_movie_detail/episode_list_bg_top_triangle%d.png" % i, 20, 6, flat(0x20, 0x70, 0xE0)) for i in range(1, 5)] + [
    ("page_movie_detail/episode_bg.png", 318, 70, flat(0xEC, 0xF0, 0xF8)),
    ("page_movie_detail/episode_looked.png", 20, 20, flat(0x20, 0xB0, 0x60)),
    ("page_movie_detail/episode_undownload.png", 60, 40, framed(0xC0, 0x50, 0x20)),
    ("page_movie_detail/episode_single_intro_bg.png", 312, 50, flat(0x50, 0x68, 0x90)),
    ("page_movie_detail/episode_single_intro_undownload.png", 40, 30, framed(0xC0, 0x50, 0x20)),
    ("page_movie_detail/getting_pay_info_bg.png", 140, 80, flat(0x18, 0x18, 0x20, 0xE0)),
    ("common/episode_prev_poster.png", 50, 60, flat(0xB0, 0xA8, 0xA8)),
]

# The catalogue's animations: (name, width, height) at scale 1, four frames of a turning quarter.
CATALOGUE_GIFS = [
    ("image/loading_wnd/main_enter_loading_wnd_buffer.gif", 27, 27),
    ("image/app_common/home_loading.gif", 25, 25),
    ("image/app_common/common_loading.gif", 25, 25),
    ("image/page_movie_detail/movie_detail_logining.gif", 28, 28),
]

def glyph_button(r, g, b):
    """A framed colour with a white dot glyph near its left edge: a button tells its face apart."""
    frame = framed(r, g, b)
    def pixel(x, y, w, h):
        if abs(x - h // 2) <= h // 8 and abs(y - h // 2) <= h // 8:
            return (255, 255, 255, 255)
        return frame(x, y, w, h)
    return pixel


# The common message windows: background and the button faces by the dialog's button count.
MSG_WND_IMAGES = [("common/msg_wnd/bg.png", 280, 180, flat(0x28, 0x38, 0x48))] + [
    ("common/msg_wnd/%s/%s.png" % (kind, look), w, 36, glyph_button(*colour))
    for kind, w, looks in (("one_btn", 90, ((0x20, 0x90, 0x40), (0x10, 0x50, 0x20))),
                           ("two_btns", 120, ((0x90, 0x40, 0x20), (0x50, 0x20, 0x10))),
                           ("three_btns", 85, ((0x60, 0x30, 0xA0), (0x30, 0x18, 0x50))))
    for look, colour in zip(("normal", "down"), looks)]

def player_colour(i):
    """The i-th player picture's own colour."""
    return (40 + i * 53 % 200, 40 + i * 97 % 200, 40 + i * 151 % 200)


# The player's overlays: (resource path below player_wnd/, width, height, a button with a glyph).
PLAYER_PICTURES = [
    ("control/bg", 480, 118, False),
    ("control/progress/buffer/left", 6, 10, False), ("control/progress/buffer/right", 6, 10, False),
] + [("control/%s/%s" % (kind, look), 74, 74, True) for kind in ("pause", "play") for look in ("normal", "hover", "no")] + [
    ("control/progress/%s/%s" % (part, end), 4 if end == "middle" else 6, 10, False)
    for part, ends in (("normal", ("left", "middle", "right")), ("load", ("left", "middle", "right")),
                       ("play", ("left", "middle")))
    for end in ends] + [
    ("effect_wnd/progress/slider/normal", 20, 20, True), ("effect_wnd/progress/slider/hover", 20, 20, True),
    ("effect_wnd/display_effect/bg", 260, 320, False),
    ("effect_wnd/display_effect/default", 173, 36, True), ("effect_wnd/display_effect/default_hover", 173, 36, True),
    ("effect_wnd/display_effect/show_effect", 32, 70, True),
    ("effect_wnd/progress/_above", 10, 6, False), ("effect_wnd/progress/_middle_no", 10, 4, False),
    ("effect_wnd/progress/_middle_yes", 10, 4, False), ("effect_wnd/progress/_below", 10, 6, False),
] + [("effect_wnd/button/%d_%s" % (n, look), 37, 30, True) for n in range(4) for look in ("normal", "hover")] + [
    ("headbar/bg", 480, 43, False),
    ("headbar/return/normal", 60, 29, True), ("headbar/return/hover", 60, 29, True),
    ("effect_wnd/headbar/_expand_large", 40, 28, True), ("effect_wnd/headbar/_expand_small", 40, 28, True),
    ("effect_wnd/headbar/_expand_normal", 40, 28, True),
    ("low_level_wnd", 279, 40, False), ("high_level_wnd", 279, 40, False),
    ("buffer/bg_net_error", 60, 60, False), ("buffer/background_no_logo", 60, 60, False),
    ("notice/mute", 30, 30, False), ("notice/pause", 30, 30, False),
] + [("switch/button_%s/%s" % (side, look), 44, 44, True) for side in ("left", "right") for look in ("normal", "hover", "no")] + [
    ("time_wnd", 74, 41, False), ("jump_wnd/normal", 129, 61, True), ("jump_wnd/hover", 129, 61, True),
]

NATIVE_SKINS = [("filelist/navgationbarBg.png", 320, 44, tab_background)] + [
    # The settings, URL and WiFi screens: flat colours, each picture its own.
    ("setting/SettingBg.png", 320, 460, flat(0x2C, 0x34, 0x40)),
    ("setting/playVideoButton.png", 33, 33, framed(0x20, 0xA0, 0x50)),
    ("setting/hintLogo.png", 20, 20, framed(0xF0, 0xC0, 0x20)),
    ("setting/FontSettingSmallBg.png", 302, 115, flat(0x18, 0x1C, 0x24)),
    ("setting/FontSettingScreenBg.png", 276, 182, flat(0x10, 0x14, 0x1C)),
    ("setting/sliderHint.png", 64, 22, framed(0x80, 0x90, 0xA0)),
    ("setting/downButton.png", 135, 47, framed(0x30, 0x60, 0x90)),
    ("setting/downButtonPress.png", 135, 47, framed(0x20, 0x40, 0x60)),
    ("setting/upButton.png", 135, 47, framed(0x30, 0x90, 0x60)),
    ("setting/upButtonPress.png", 135, 47, framed(0x20, 0x60, 0x40)),
    ("setting/clearButton.png", 51, 32, framed(0xB0, 0x40, 0x40)),
    ("setting/clearButtonDown.png", 51, 32, framed(0x70, 0x20, 0x20)),
    ("filelist/searchBg.png", 320, 45, flat(0xC8, 0xCC, 0xD4)),
    ("filelist/zoom.png", 15, 15, framed(0x60, 0x60, 0x70)),
    ("wifi/wifi_tips.png", 320, 66, flat(0x40, 0x48, 0x58)),
    ("wifi/wifi_header_bg.png", 320, 196, flat(0xE8, 0xEC, 0xF0)),
    ("wifi/wifi_nofile_bg.png", 320, 175, flat(0x48, 0x48, 0x48)),
    ("wifi/wifi_row_bg.png", 320, 50, flat(0x3C, 0x3C, 0x3C)),
    ("wifi/wifi_uploading.png", 25, 25, framed(0x20, 0x90, 0xE0)),
    # The root view's tabs and the local list.
    ("filelist/localMediaTab.png", 106, 49, flat(0x30, 0x30, 0x38)),
    ("filelist/localMediaTabDown.png", 106, 49, flat(0x10, 0x60, 0xB0)),
    ("filelist/URLMedia.png", 106, 49, flat(0x34, 0x30, 0x38)),
    ("filelist/URLMediaDown.png", 106, 49, flat(0x10, 0x80, 0x60)),
    ("filelist/SettingTab.png", 106, 49, flat(0x38, 0x30, 0x34)),
    ("filelist/SettingTabDown.png", 106, 49, flat(0xB0, 0x50, 0x10)),
    ("filelist/backButton.png", 55, 29, framed(0x50, 0x58, 0x68)),
    ("filelist/backButtonDown.png", 55, 29, framed(0x28, 0x2C, 0x34)),
    ("filelist/defaultVideo.png", 100, 70, flat(0x60, 0x68, 0x78)),
    ("filelist/defaultAudio.png", 100, 70, flat(0x78, 0x50, 0x90)),
    ("filelist/subtitleTag.png", 18, 18, framed(0xE0, 0xC0, 0x30)),
    ("filelist/sectionHeaderBg.png", 320, 23, flat(0xD0, 0xD4, 0xDC)),
    ("filelist/addButton.png", 39, 31, framed(0x30, 0x70, 0xC0)),
    ("filelist/addButtonDown.png", 39, 31, framed(0x18, 0x38, 0x60)),
    ("filelist/NoFileHintButton.png", 172, 50, framed(0x40, 0x90, 0x40)),
    ("filelist/NoFileHintButtonDown.png", 172, 50, framed(0x20, 0x48, 0x20)),
]


def main():
    top = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "resources")
    for name, w, h, pixel in FRAMEWORK_IMAGES:
        bmp(os.path.join(top, "Resource", name), w, h, pixel)
        bmp(os.path.join(top, "Resource", "640", name), 2 * w, 2 * h, pixel)
    for name, w, h, pixel in CATALOGUE_IMAGES + MSG_WND_IMAGES:
        png(os.path.join(top, "Resource", name), w, h, pixel)
        png(os.path.join(top, "Resource", "640", name), 2 * w, 2 * h, pixel)
    for i, (name, w, h, button) in enumerate(PLAYER_PICTURES):
        pixel = glyph_button(*player_colour(i)) if button else flat(*player_colour(i))
        png(os.path.join(top, "Resource", "image", "player_wnd", name + ".png"), w, h, pixel)
        png(os.path.join(top, "Resource", "640", "image", "player_wnd", name + ".png"), 2 * w, 2 * h, pixel)
    for scale in (1, 2):
        folder = os.path.join(top, "Resource", *(["640"] if scale == 2 else []), "image", "player_wnd")
        png(os.path.join(folder, "buffer_bar_back.png"), 480 * scale, 320 * scale, flat(0x10, 0x08, 0x20))
        gif(os.path.join(folder, "buffer_bar_buffering.gif"), 41 * scale, 41 * scale, [spinner_frame(i) for i in range(4)],
            [(0x30, 0x60, 0x90), (0xF0, 0xE0, 0x10)])
    for name, w, h in CATALOGUE_GIFS:
        frames = [spinner_frame(i) for i in range(4)]
        palette = [(0x18, 0x30, 0x58), (0xF0, 0xF0, 0xF0)]
        gif(os.path.join(top, "Resource", name), w, h, frames, palette)
        gif(os.path.join(top, "Resource", "640", name), 2 * w, 2 * h, frames, palette)
    for name, w, h, pixel in NATIVE_SKINS:
        base, ext = os.path.splitext(name)
        png(os.path.join(top, "Resource", name), w, h, pixel)
        png(os.path.join(top, "Resource", base + "@2x" + ext), 2 * w, 2 * h, pixel)


if __name__ == "__main__":
    main()
