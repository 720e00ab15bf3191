/* A small QR code encoder (model 2, error correction level M, versions 1 to
 * 40) for the pairing codes: alphanumeric mode when every character is one of
 * the 45 of that mode, otherwise byte mode over the text's UTF-8 bytes (declared
 * as UTF-8 when they go beyond ASCII). The
 * mask is the one of least penalty, as a reader expects. draw() paints the
 * symbol with its quiet zone onto a canvas. */
"use strict";

Plumo.qr = (function () {
  const ALPHANUMERIC = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ $%*+-./:";
  // Level M, indexed by version: error correction codewords per block, and blocks.
  const EC_PER_BLOCK = [0, 10, 16, 26, 18, 24, 16, 18, 22, 22, 26, 30, 22, 22, 24, 24, 28, 28, 26, 26, 26, 26, 28, 28,
    28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28];
  const BLOCKS = [0, 1, 1, 1, 2, 2, 4, 4, 4, 5, 5, 5, 8, 9, 9, 10, 10, 11, 13, 14, 16, 17, 17, 18, 20, 21, 23, 25, 26,
    28, 29, 31, 33, 35, 37, 38, 40, 43, 45, 47, 49];
  const LEVEL_M_BITS = 0; // format bits of the level (L 1, M 0, Q 3, H 2)

  /* Bits appended most significant first. */
  function BitBuffer() { this.bits = []; }
  BitBuffer.prototype.put = function (value, count) {
    for (let i = count - 1; i >= 0; i--) this.bits.push((value >>> i) & 1);
  };

  function utf8(text) {
    return Array.from(new TextEncoder().encode(text));
  }

  function isAlphanumeric(text) {
    return text.length > 0 && Array.from(text).every(ch => ALPHANUMERIC.indexOf(ch) >= 0);
  }

  /* Modules for data in a version: all but the function patterns and the format and version fields. */
  function rawModules(version) {
    let result = (16 * version + 128) * version + 64;
    if (version >= 2) {
      const align = Math.floor(version / 7) + 2;
      result -= (25 * align - 10) * align - 55;
      if (version >= 7) result -= 36;
    }
    return result;
  }

  function dataCodewords(version) {
    return Math.floor(rawModules(version) / 8) - EC_PER_BLOCK[version] * BLOCKS[version];
  }

  function alignmentPositions(version) {
    if (version === 1) return [];
    const count = Math.floor(version / 7) + 2;
    const size = version * 4 + 17;
    const step = version === 32 ? 26 : Math.ceil((version * 4 + 4) / (count * 2 - 2)) * 2;
    const result = [6];
    for (let pos = size - 7; result.length < count; pos -= step) result.splice(1, 0, pos);
    return result;
  }

  /* Arithmetic in GF(256) over x^8 + x^4 + x^3 + x^2 + 1. */
  function gfMultiply(a, b) {
    let z = 0;
    for (let i = 7; i >= 0; i--) {
      z = (z << 1) ^ ((z >>> 7) * 0x11d);
      z ^= ((b >>> i) & 1) * a;
    }
    return z & 0xff;
  }

  /* Generator polynomial of the given degree (roots 2^0 .. 2^(degree-1)), leading 1 left out. */
  function rsGenerator(degree) {
    const result = new Array(degree).fill(0);
    result[degree - 1] = 1;
    let root = 1;
    for (let i = 0; i < degree; i++) {
      for (let j = 0; j < degree; j++) {
        result[j] = gfMultiply(result[j], root);
        if (j + 1 < degree) result[j] ^= result[j + 1];
      }
      root = gfMultiply(root, 2);
    }
    return result;
  }

  function rsRemainder(data, generator) {
    const result = new Array(generator.length).fill(0);
    data.forEach(byte => {
      const factor = byte ^ result.shift();
      result.push(0);
      generator.forEach((coefficient, i) => { result[i] ^= gfMultiply(coefficient, factor); });
    });
    return result;
  }

  /* Data codewords split into blocks, each with its error correction, interleaved. */
  function interleave(data, version) {
    const blocks = BLOCKS[version];
    const ecLength = EC_PER_BLOCK[version];
    const raw = Math.floor(rawModules(version) / 8);
    const shortBlocks = blocks - raw % blocks;
    const shortLength = Math.floor(raw / blocks);
    const generator = rsGenerator(ecLength);
    const dataBlocks = [], ecBlocks = [];
    for (let i = 0, at = 0; i < blocks; i++) {
      const length = shortLength - ecLength + (i < shortBlocks ? 0 : 1);
      const block = data.slice(at, at + length);
      at += length;
      dataBlocks.push(block);
      ecBlocks.push(rsRemainder(block, generator));
    }
    const result = [];
    for (let i = 0; i <= shortLength - ecLength; i++) {
      dataBlocks.forEach(block => { if (i < block.length) result.push(block[i]); });
    }
    for (let i = 0; i < ecLength; i++) ecBlocks.forEach(block => result.push(block[i]));
    return result;
  }

  /* The segment's bits and the smallest version that holds them. */
  function encodeData(text) {
    const alphanumeric = isAlphanumeric(text);
    const bytes = alphanumeric ? null : utf8(text);
    const count = alphanumeric ? text.length : bytes.length;
    for (let version = 1; version <= 40; version++) {
      const countBits = alphanumeric ? (version < 10 ? 9 : version < 27 ? 11 : 13) : (version < 10 ? 8 : 16);
      if (count >= 1 << countBits) continue;
      const bits = new BitBuffer();
      if (alphanumeric) {
        bits.put(0x2, 4);
        bits.put(count, countBits);
        for (let i = 0; i + 1 < text.length; i += 2) {
          bits.put(ALPHANUMERIC.indexOf(text[i]) * 45 + ALPHANUMERIC.indexOf(text[i + 1]), 11);
        }
        if (text.length % 2) bits.put(ALPHANUMERIC.indexOf(text[text.length - 1]), 6);
      } else {
        // Beyond ASCII the bytes are declared UTF-8 (ECI 26), or readers guess another character set.
        if (bytes.some(b => b >= 0x80)) { bits.put(0x7, 4); bits.put(26, 8); }
        bits.put(0x4, 4);
        bits.put(count, countBits);
        bytes.forEach(b => bits.put(b, 8));
      }
      const capacity = dataCodewords(version) * 8;
      if (bits.bits.length > capacity) continue;
      bits.put(0, Math.min(4, capacity - bits.bits.length));
      bits.put(0, (8 - bits.bits.length % 8) % 8);
      const codewords = [];
      for (let i = 0; i < bits.bits.length; i += 8) {
        codewords.push(bits.bits.slice(i, i + 8).reduce((value, bit) => (value << 1) | bit, 0));
      }
      for (let pad = 0xec; codewords.length < capacity / 8; pad ^= 0xec ^ 0x11) codewords.push(pad);
      return { version: version, codewords: codewords };
    }
    throw new Error("Too long for a QR code");
  }

  const MASKS = [
    (x, y) => (x + y) % 2 === 0,
    (x, y) => y % 2 === 0,
    (x, y) => x % 3 === 0,
    (x, y) => (x + y) % 3 === 0,
    (x, y) => (Math.floor(x / 3) + Math.floor(y / 2)) % 2 === 0,
    (x, y) => (x * y) % 2 + (x * y) % 3 === 0,
    (x, y) => ((x * y) % 2 + (x * y) % 3) % 2 === 0,
    (x, y) => ((x + y) % 2 + (x * y) % 3) % 2 === 0,
  ];

  function Grid(version) {
    this.version = version;
    this.size = version * 4 + 17;
    this.dark = [];
    this.reserved = [];
    for (let y = 0; y < this.size; y++) {
      this.dark.push(new Array(this.size).fill(false));
      this.reserved.push(new Array(this.size).fill(false));
    }
  }
  Grid.prototype.set = function (x, y, dark) {
    this.dark[y][x] = dark;
    this.reserved[y][x] = true;
  };

  function drawFunctionPatterns(s) {
    const size = s.size;
    for (let i = 0; i < size; i++) {
      s.set(6, i, i % 2 === 0);
      s.set(i, 6, i % 2 === 0);
    }
    [[3, 3], [size - 4, 3], [3, size - 4]].forEach(([cx, cy]) => {
      for (let dy = -4; dy <= 4; dy++) for (let dx = -4; dx <= 4; dx++) {
        const x = cx + dx, y = cy + dy;
        if (x < 0 || y < 0 || x >= size || y >= size) continue;
        const d = Math.max(Math.abs(dx), Math.abs(dy));
        s.set(x, y, d !== 2 && d !== 4);
      }
    });
    const positions = alignmentPositions(s.version);
    positions.forEach((cy, i) => positions.forEach((cx, j) => {
      const corner = (i === 0 && j === 0) || (i === 0 && j === positions.length - 1) || (i === positions.length - 1 && j === 0);
      if (corner) return;
      for (let dy = -2; dy <= 2; dy++) for (let dx = -2; dx <= 2; dx++) {
        s.set(cx + dx, cy + dy, Math.max(Math.abs(dx), Math.abs(dy)) !== 1);
      }
    }));
    drawFormat(s, 0); // reserves the fields; the real bits come with the mask
    if (s.version >= 7) {
      let rem = s.version;
      for (let i = 0; i < 12; i++) rem = (rem << 1) ^ ((rem >>> 11) * 0x1f25);
      const bits = (s.version << 12) | rem;
      for (let i = 0; i < 18; i++) {
        const dark = ((bits >>> i) & 1) === 1;
        const a = size - 11 + i % 3, b = Math.floor(i / 3);
        s.set(a, b, dark);
        s.set(b, a, dark);
      }
    }
  }

  function drawFormat(s, mask) {
    const data = (LEVEL_M_BITS << 3) | mask;
    let rem = data;
    for (let i = 0; i < 10; i++) rem = (rem << 1) ^ ((rem >>> 9) * 0x537);
    const bits = ((data << 10) | rem) ^ 0x5412;
    const bit = i => ((bits >>> i) & 1) === 1;
    const size = s.size;
    for (let i = 0; i <= 5; i++) s.set(8, i, bit(i));
    s.set(8, 7, bit(6));
    s.set(8, 8, bit(7));
    s.set(7, 8, bit(8));
    for (let i = 9; i < 15; i++) s.set(14 - i, 8, bit(i));
    for (let i = 0; i < 8; i++) s.set(size - 1 - i, 8, bit(i));
    for (let i = 8; i < 15; i++) s.set(8, size - 15 + i, bit(i));
    s.set(8, size - 8, true);
  }

  /* Codeword bits in the zigzag order, two columns at a time from the right. */
  function drawCodewords(s, codewords) {
    let i = 0;
    const total = codewords.length * 8;
    for (let right = s.size - 1; right >= 1; right -= 2) {
      if (right === 6) right = 5;
      for (let vert = 0; vert < s.size; vert++) {
        for (let j = 0; j < 2; j++) {
          const x = right - j;
          const upward = ((right + 1) & 2) === 0;
          const y = upward ? s.size - 1 - vert : vert;
          if (s.reserved[y][x]) continue;
          if (i < total) s.dark[y][x] = ((codewords[i >>> 3] >>> (7 - (i & 7))) & 1) === 1;
          i++;
        }
      }
    }
  }

  function applyMask(s, mask) {
    for (let y = 0; y < s.size; y++) for (let x = 0; x < s.size; x++) {
      if (!s.reserved[y][x] && MASKS[mask](x, y)) s.dark[y][x] = !s.dark[y][x];
    }
  }

  function penalty(s) {
    const size = s.size;
    let score = 0;
    const line = (get) => {
      let run = 1;
      for (let i = 1; i <= size; i++) {
        if (i < size && get(i) === get(i - 1)) { run++; continue; }
        if (run >= 5) score += 3 + run - 5;
        run = 1;
      }
      // Finder-like 1:1:3:1:1 with four light modules on one side.
      const pattern = [true, false, true, true, true, false, true];
      for (let i = 0; i + 7 <= size; i++) {
        if (!pattern.every((p, k) => get(i + k) === p)) continue;
        const lightBefore = [1, 2, 3, 4].every(k => i - k < 0 || !get(i - k));
        const lightAfter = [0, 1, 2, 3].every(k => i + 7 + k >= size || !get(i + 7 + k));
        if (lightBefore || lightAfter) score += 40;
      }
    };
    for (let y = 0; y < size; y++) line(x => s.dark[y][x]);
    for (let x = 0; x < size; x++) line(y => s.dark[y][x]);
    let dark = 0;
    for (let y = 0; y < size; y++) for (let x = 0; x < size; x++) {
      if (s.dark[y][x]) dark++;
      if (x + 1 < size && y + 1 < size) {
        const c = s.dark[y][x];
        if (c === s.dark[y][x + 1] && c === s.dark[y + 1][x] && c === s.dark[y + 1][x + 1]) score += 3;
      }
    }
    const total = size * size;
    score += (Math.ceil(Math.abs(dark * 20 - total * 10) / total) - 1) * 10;
    return score;
  }

  /* The symbol of a text: rows of booleans (true = dark), without the quiet zone. */
  function encode(text) {
    const data = encodeData(text);
    const codewords = interleave(data.codewords, data.version);
    let best = null, bestScore = Infinity;
    for (let mask = 0; mask < 8; mask++) {
      const s = new Grid(data.version);
      drawFunctionPatterns(s);
      drawCodewords(s, codewords);
      applyMask(s, mask);
      drawFormat(s, mask);
      const score = penalty(s);
      if (score < bestScore) { best = s; bestScore = score; }
    }
    return { version: best.version, size: best.size, modules: best.dark };
  }

  /* Paints the symbol with a quiet zone of four modules, `scale` pixels per module. */
  function draw(canvas, text, scale) {
    const symbol = encode(text);
    const unit = scale || 6;
    const side = (symbol.size + 8) * unit;
    canvas.width = side;
    canvas.height = side;
    const g = canvas.getContext("2d");
    g.fillStyle = "#fff";
    g.fillRect(0, 0, side, side);
    g.fillStyle = "#000";
    symbol.modules.forEach((row, y) => row.forEach((dark, x) => {
      if (dark) g.fillRect((x + 4) * unit, (y + 4) * unit, unit, unit);
    }));
    return symbol;
  }

  return { encode, draw };
})();
