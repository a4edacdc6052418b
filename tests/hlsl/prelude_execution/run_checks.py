#!/usr/bin/env python3
# Executes the prelude's functions on a CPU Vulkan device and compares their
# results bit for bit with the console behaviour they reproduce. DXC is not
# available on Linux build machines, so this compiles with glslang's HLSL front
# end (shim.hlsl supplies the HLSL 2021 intrinsics it lacks) and runs on
# lavapipe. It checks the logic of the prelude, not DXC's code generation.
#
# Needs: glslang-tools, mesa-vulkan-drivers, libvulkan-dev, g++.
# Run: tests/hlsl/prelude_execution/run_checks.py  (exit 0 when every check holds)
import atexit, os, shutil, struct, subprocess, sys, tempfile
here = os.path.dirname(os.path.abspath(__file__))
root = os.path.dirname(os.path.dirname(os.path.dirname(here)))
work = tempfile.mkdtemp(prefix='prelude_execution_')
atexit.register(shutil.rmtree, work, True)
os.chdir(work)
subprocess.run(['g++', '-O1', '-std=c++20', os.path.join(here, 'vkrun.cpp'), '-o', 'vkrun', '-lvulkan'], check=True)
def f2u(f): return struct.unpack('<I', struct.pack('<f', f))[0]
def swap(v, m):
    if m == 1: return ((v & 0x00FF00FF) << 8) | ((v & 0xFF00FF00) >> 8)
    if m == 2: return struct.unpack('>I', struct.pack('<I', v))[0]
    if m == 3: return ((v << 16) | (v >> 16)) & 0xFFFFFFFF
    return v
IDENT = 0 | 1 << 3 | 2 << 6 | 3 << 9
def word(fmt, signed=0, integer=0, nozero=0, endian=0, exp=0, swz=IDENT):
    return fmt | signed << 6 | integer << 7 | nozero << 8 | endian << 9 | (exp & 63) << 11 | swz << 17
def swz(x, y, z, w): return x | y << 3 | z << 6 | w << 9

vc = bytearray(4096)
def setc(i, vals):
    for k, v in enumerate(vals):
        struct.pack_into('<I', vc, 16 * i + 4 * k, v if isinstance(v, int) else f2u(v))
setc(0, [0.0, 0x80000000, 1.0, -1.0])
setc(1, [0x7F800000, 0xFF800000, 0x7FC00000, 0x000116C2])
setc(2, [1e30, 5.0, 2.0, 0.5])
setc(3, [0x7F7FFFFF, 0xFF7FFFFF, 255.0, 4.9])
setc(4, [7.0, -5.0, 1.5, 2.0])
setc(255, [255.0, 255.5, 0.0, 0.0])

draw = bytearray(944)
def u32(off, v): struct.pack_into('<I', draw, off, v)
u32(16 + 0, 4); u32(16 + 12, 1 << 31)          # bools 130 and 255
u32(32 + 16 + 8, 0x00FF0110)                   # loop constant 6
u32(160 + 7 * 16 + 12, 0x80000007)             # texture index 31
buf = bytearray(8192)
def data(off, dwords, m):
    for k, d in enumerate(dwords): struct.pack_into('<I', buf, off + 4 * k, swap(d & 0xFFFFFFFF, m))
entries = []
def entry(k, w, dwords, m, dwords1=None, bufidx=0):
    off = 64 * k
    u32(544 + 16 * k, bufidx); u32(548 + 16 * k, off); u32(552 + 16 * k, 2048); u32(556 + 16 * k, w)
    if dwords: data(off, dwords, m)
    if dwords1: data(off + 2048, dwords1, m)
fl = lambda *v: [f2u(x) for x in v]
entry(0, word(6, endian=2), [0x7F0180FF], 2)
entry(1, word(6, signed=1, endian=2), [0x7F0180FF], 2)
entry(2, word(6, signed=1, nozero=1, endian=2), [0x7F0180FF], 2)
entry(3, word(6, integer=1, endian=2), [0x7F0180FF], 2)
entry(4, 0, None, 0, bufidx=100000)
entry(5, word(26, signed=1, integer=1, endian=1), [0x0003FFFE, 0x80007FFF], 1)
entry(6, word(38, endian=2), fl(1.5, -2, 3.25, 100), 2, fl(-1.5, 2, -3.25, -100))
entry(7, word(32, endian=1), [0x3C00 | 0xC000 << 16, 0x3800 | 0x7BFF << 16], 1)
entry(8, word(7, endian=2), [1023 | 512 << 20 | 3 << 30], 2)
entry(9, word(16, integer=1, endian=2), [2047 | 1 << 11 | 1023 << 22], 2)
entry(10, word(25, integer=1, endian=2, swz=swz(1, 0, 5, 4)), [7 | 9 << 16], 2)
entry(11, word(25, integer=1, endian=2), [7 | 9 << 16], 2)
entry(12, word(33, integer=1, endian=2, exp=-2), [12], 2, [1])
entry(13, word(34, signed=1, endian=2), [0x80000000, 0x7FFFFFFF], 2)
entry(14, word(57), fl(1, 2, 3), 0)
u32(544 + 16 * 15, 0); u32(548 + 16 * 15, 0); u32(552 + 16 * 15, 64); u32(556 + 16 * 15, 2)
for p, v in [(0, (1, 1, 1, 1)), (1, (5, 5, 5, 5)), (2, (0, 0, 0, -1))]:
    for k in range(4): struct.pack_into('<f', draw, 800 + 16 * p + 4 * k, v[k])
u32(928, 5)
open('vc.bin', 'wb').write(vc); open('draw.bin', 'wb').write(draw); open('buf.bin', 'wb').write(buf)

checks = open(os.path.join(here, 'checks.hlsl')).read()
checks = checks.replace('0x00C8C006u', '0x%08Xu' % word(6)).replace('0x0B40C006u', '0x%08Xu' % word(6, swz=swz(0, 5, 4, 5)))
prelude = open(os.path.join(root, 'hlsl', 'prelude.hlsl')).read()
# glslang cannot index arrays of byte-address buffers: route every load
# through one buffer, with the buffer index added to the address.
prelude = prelude.replace('ByteAddressBuffer tz_Buffer[] : register(t0, space6);',
    'ByteAddressBuffer tz_Buffer0 : register(t0, space6); uint tz_BufferLoad(uint b, uint a) { return tz_Buffer0.Load(a + b); }')
prelude = prelude.replace('tz_Buffer[bufferIndex].Load(', 'tz_BufferLoad(bufferIndex, ')
src = open(os.path.join(here, 'shim.hlsl')).read() + prelude + '\n#line 1 "checks"\n' + checks
open('CHECKS.hlsl', 'w').write(src)
r = subprocess.run(['glslangValidator', '-D', '-V', '--target-env', 'vulkan1.1', '-S', 'comp', '-e', 'main', '-o', 'checks.spv', 'CHECKS.hlsl'], capture_output=True, text=True)
if r.returncode: print(r.stdout, r.stderr); sys.exit(1)
r = subprocess.run(['./vkrun', 'checks.spv', 'vc.bin', 'draw.bin', 'buf.bin', 'out.bin'], capture_output=True, text=True)
if r.returncode: print('vkrun', r.returncode, r.stdout, r.stderr); sys.exit(1)
out = open('out.bin', 'rb').read()
n = struct.unpack_from('<I', out, 0)[0]
lines = checks.split('\n')
bad = 0
for i in range(n):
    line, got, exp = struct.unpack_from('<III', out, 4 + 12 * i)
    if got != exp:
        bad += 1
        gf = struct.unpack('<f', struct.pack('<I', got))[0]; ef = struct.unpack('<f', struct.pack('<I', exp))[0]
        print('line %d: got %08X (%g) expected %08X (%g): %s' % (line, got, gf, exp, ef, lines[line - 1].strip()))
print('%d passed, %d failed' % (n - bad, bad))
sys.exit(1 if bad or n == 0 else 0)
