// Tiny real images for the browser tests, written without outside tools.
import { pbkdf2Sync, randomBytes } from 'node:crypto';
import zlib from 'node:zlib';

const CRC_TABLE = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});

function crc32(buf) {
  let c = 0xffffffff;
  for (const b of buf) c = CRC_TABLE[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

function chunk(type, data) {
  const len = Buffer.alloc(4);
  len.writeUInt32BE(data.length);
  const body = Buffer.concat([Buffer.from(type, 'latin1'), data]);
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(body));
  return Buffer.concat([len, body, crc]);
}

// An RGB PNG of the given size: a vertical blend from one colour to another.
export function png(width, height, from = [90, 120, 200], to = [20, 20, 40]) {
  const raw = Buffer.alloc((width * 3 + 1) * height);
  for (let y = 0; y < height; y++) {
    const t = height > 1 ? y / (height - 1) : 0;
    const row = y * (width * 3 + 1);
    raw[row] = 0;
    for (let x = 0; x < width; x++) {
      for (let c = 0; c < 3; c++) raw[row + 1 + x * 3 + c] = Math.round(from[c] + (to[c] - from[c]) * t);
    }
  }
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(width, 0);
  ihdr.writeUInt32BE(height, 4);
  ihdr[8] = 8;
  ihdr[9] = 2;
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', ihdr),
    chunk('IDAT', zlib.deflateSync(raw)),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}

// A file name as image generators write them: far longer than any screen is wide.
export const LONG_NAME = 'ComfyUI_00042_very_long_generated_file_name_with_seed_1234567890_and_prompt_words_sunset_over_the_mountains_highres_fix_upscaled_final_v2.png';

// A small library: a long name, Japanese names, subfolders with long and Japanese names.
export function sampleLibrary() {
  return {
    [`lib/${LONG_NAME}`]: png(120, 80, [200, 120, 60], [20, 30, 80]),
    'lib/img_0001.png': png(90, 120, [80, 160, 220]),
    'lib/img_0002.png': png(120, 90, [220, 90, 120]),
    'lib/写真_夏休み_2024.png': png(100, 100, [60, 200, 120]),
    'lib/readme_with_a_long_name_for_the_file_table_layout_check.txt': 'メモ\n',
    'lib/旅行の写真/a.png': png(40, 40),
    'lib/Screenshots/b.png': png(40, 40),
    'lib/生成画像_ComfyUI_出力フォルダ/c.png': png(40, 40),
    'lib/2024-08 北海道/d.png': png(40, 40),
  };
}

// Width, height and RGBA pixels of an 8-bit RGB or RGBA PNG without interlacing (what the server
// writes), for checking what an edit stored.
export function readPng(buf) {
  let pos = 8;
  let width = 0;
  let height = 0;
  let bpp = 0;
  const idat = [];
  while (pos < buf.length) {
    const len = buf.readUInt32BE(pos);
    const type = buf.toString('latin1', pos + 4, pos + 8);
    const body = buf.subarray(pos + 8, pos + 8 + len);
    if (type === 'IHDR') {
      width = body.readUInt32BE(0);
      height = body.readUInt32BE(4);
      bpp = body[9] === 6 ? 4 : 3;
    } else if (type === 'IDAT') {
      idat.push(body);
    }
    pos += 12 + len;
  }
  const raw = zlib.inflateSync(Buffer.concat(idat));
  const stride = width * bpp;
  const pixels = Buffer.alloc(width * height * 4);
  let prev = Buffer.alloc(stride);
  for (let y = 0; y < height; y++) {
    const filter = raw[y * (stride + 1)];
    const line = Buffer.from(raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1)));
    for (let i = 0; i < stride; i++) {
      const a = i >= bpp ? line[i - bpp] : 0;
      const b = prev[i];
      const c = i >= bpp ? prev[i - bpp] : 0;
      let pred = 0;
      if (filter === 1) pred = a;
      else if (filter === 2) pred = b;
      else if (filter === 3) pred = (a + b) >> 1;
      else if (filter === 4) {
        const p = a + b - c;
        const pa = Math.abs(p - a);
        const pb = Math.abs(p - b);
        const pc = Math.abs(p - c);
        pred = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
      }
      line[i] = (line[i] + pred) & 255;
    }
    for (let x = 0; x < width; x++) {
      for (let ch = 0; ch < 4; ch++) {
        pixels[(y * width + x) * 4 + ch] = ch < bpp ? line[x * bpp + ch] : 255;
      }
    }
    prev = line;
  }
  return { width, height, pixels };
}

// The stored password hash form, with the smallest accepted iteration count to keep the tests
// quick.
export function passwordHash(password) {
  const salt = randomBytes(16);
  const key = pbkdf2Sync(password, salt, 10000, 32, 'sha256');
  const b64 = (b) => b.toString('base64').replace(/=+$/, '');
  return `pbkdf2-sha256$10000$${b64(salt)}$${b64(key)}`;
}
