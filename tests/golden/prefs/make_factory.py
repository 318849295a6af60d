#!/usr/bin/env python3
# Builds factory.bin: the preferences file a first run writes, laid out by hand from the record's
# table of offsets and factory values. The install identifier (record bytes 16-31) and its
# checksum (record bytes 660-663) differ on every run: they are zero here and the test puts the
# run's values in.
import struct

rec = bytearray(904)

def point(off, v, h):
    struct.pack_into('>hh', rec, off, v, h)

def u16(off, v):
    struct.pack_into('>H', rec, off, v)

def u32(off, v):
    struct.pack_into('>I', rec, off, v)

def text(off, s):
    rec[off:off + len(s)] = s

point(0, 60, 60)       # chat window position
point(4, 40, 40)       # log window position
point(8, 200, 300)     # log window size
point(12, 40, 40)      # open-connection window position
text(68, b'brelm://127.0.0.1:12005')  # default world
u16(614, 1)            # speech voice
u16(618, 1)            # own voice
point(620, 60, 360)    # room list position
point(624, 200, 300)   # room list size
point(628, 40, 40)     # prop list position
point(632, 284, 244)   # prop list size
point(636, 40, 40)     # prop import position
point(640, 324, 136)   # prop import size
point(644, 40, 40)     # prop editor position
point(648, 40, 40)     # face picker position
point(654, 40, 40)     # tell-a-friend position
u16(670, 6)            # face number
u32(672, 0x7F7F00)     # face colour
point(676, 60, 360)    # sounds window position
point(680, 200, 300)   # sounds window size
u16(684, 256)          # sound volume
rec[686] = 1           # auto-connect
point(688, 40, 40)     # room editor position
point(692, 40, 40)     # server console position
u32(700, 10485760)     # cache size limit
point(704, 40, 40)     # user list position
point(708, 300, 200)   # user list size
point(712, 40, 40)     # script editor position
point(716, 300, 200)   # script editor size
rec[721] = 1           # show name tags
point(722, 40, 40)     # preferences window position
u16(728, 10)           # small text size
u16(730, 10)           # balloon text size
u16(732, 1)            # room font
u16(734, 10)           # log text size
u16(736, 1)            # log font

with open('factory.bin', 'wb') as f:
    f.write(struct.pack('>I', 904) + rec)
