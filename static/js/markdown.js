// A small Markdown reader for the assistant's answers. It builds elements and text nodes only
// (never markup from the answer), so nothing in an answer can run script or add attributes;
// links are kept only for http, https and same-site paths.
import { h } from './dom.js';

const SAFE_LINK = /^(https?:\/\/|\/(?!\/)|#)/i;

// Inline marks: code spans first (their text is literal), then links, bold, italics.
const INLINE = /(`+)([\s\S]*?[^`])\1(?!`)|\[([^\]\n]+)\]\(([^)\s]+)\)|\*\*([^*\n]+)\*\*|(?<!\w)__([^_\n]+)__(?!\w)|\*([^*\n]+)\*|<(https?:\/\/[^>\s]+)>/g;

export function inline(text) {
  const out = [];
  let last = 0;
  for (const m of text.matchAll(INLINE)) {
    if (m.index > last) out.push(text.slice(last, m.index));
    if (m[1]) out.push(h('code', {}, m[2].trim()));
    else if (m[3]) out.push(link(m[3], m[4]));
    else if (m[5] || m[6]) out.push(h('strong', {}, inline(m[5] || m[6])));
    else if (m[7]) out.push(h('em', {}, inline(m[7])));
    else if (m[8]) out.push(link(m[8], m[8]));
    last = m.index + m[0].length;
  }
  if (last < text.length) out.push(text.slice(last));
  return out;
}

function link(label, href) {
  if (!SAFE_LINK.test(href)) return `${label} (${href})`;
  return h('a', { href, target: '_blank', rel: 'noopener noreferrer' }, inline(label));
}

function cells(row) {
  let s = row.trim();
  if (s.startsWith('|')) s = s.slice(1);
  if (s.endsWith('|') && !s.endsWith('\\|')) s = s.slice(0, -1);
  return s.split(/(?<!\\)\|/).map((c) => c.trim().replace(/\\\|/g, '|'));
}

const WIDE = /[\u3000-\u9fff\uff00-\uffef]/;

// Lines of one paragraph: a line ending in two blanks or a backslash breaks; other line ends
// join the words, with a blank only between words of scripts that use blanks.
function paragraph(lines) {
  const parts = [];
  lines.forEach((raw, k) => {
    const hard = / {2,}$|\\$/.test(raw);
    const text = raw.trim().replace(/\\$/, '');
    parts.push(...inline(text));
    if (k === lines.length - 1) return;
    if (hard) parts.push(h('br'));
    else if (!(WIDE.test(text.slice(-1)) && WIDE.test(lines[k + 1].trim()[0] || ''))) parts.push(' ');
  });
  return parts;
}

const isTableRule = (line) => /^\s*\|?\s*:?-{2,}:?\s*(\|\s*:?-{2,}:?\s*)*\|?\s*$/.test(line);
const LIST_ITEM = /^\s*([-*+]|\d+[.)])\s+(.*)$/;

// The answer as a list of block elements.
export function renderMarkdown(source) {
  const lines = String(source ?? '').replace(/\r\n?/g, '\n').split('\n');
  const blocks = [];
  let i = 0;
  while (i < lines.length) {
    const line = lines[i];
    if (!line.trim()) { i++; continue; }

    const fence = line.match(/^\s*(```+|~~~+)\s*([\w+-]*)/);
    if (fence) {
      const body = [];
      i++;
      while (i < lines.length && !lines[i].trim().startsWith(fence[1])) body.push(lines[i++]);
      i++;
      blocks.push(h('pre', {}, h('code', { class: fence[2] ? `lang-${fence[2]}` : '' }, body.join('\n'))));
      continue;
    }
    const heading = line.match(/^(#{1,6})\s+(.*?)\s*#*\s*$/);
    if (heading) {
      // Answers sit inside a panel: their headings start two levels down.
      blocks.push(h(`h${Math.min(6, heading[1].length + 2)}`, {}, inline(heading[2])));
      i++;
      continue;
    }
    if (/^\s*([-*_])(\s*\1){2,}\s*$/.test(line)) { blocks.push(h('hr')); i++; continue; }
    if (line.trim().startsWith('|') && i + 1 < lines.length && isTableRule(lines[i + 1])) {
      const head = cells(line);
      i += 2;
      const rows = [];
      while (i < lines.length && lines[i].trim().startsWith('|')) rows.push(cells(lines[i++]));
      blocks.push(h('div', { class: 'md-table' }, h('table', {},
        h('thead', {}, h('tr', {}, head.map((c) => h('th', {}, inline(c))))),
        h('tbody', {}, rows.map((r) => h('tr', {}, r.map((c) => h('td', {}, inline(c)))))))));
      continue;
    }
    if (/^\s*>/.test(line)) {
      const quoted = [];
      while (i < lines.length && /^\s*>/.test(lines[i])) quoted.push(lines[i++].replace(/^\s*>\s?/, ''));
      blocks.push(h('blockquote', {}, renderMarkdown(quoted.join('\n'))));
      continue;
    }
    const item = line.match(LIST_ITEM);
    if (item) {
      const ordered = /\d/.test(item[1]);
      const items = [];
      while (i < lines.length) {
        const m = lines[i].match(LIST_ITEM);
        if (m && /\d/.test(m[1]) === ordered) {
          items.push([m[2]]);
        } else if (lines[i].trim() && /^\s{2,}/.test(lines[i]) && items.length) {
          items[items.length - 1].push(lines[i].trim());
        } else {
          break;
        }
        i++;
      }
      blocks.push(h(ordered ? 'ol' : 'ul', {}, items.map((parts) => h('li', {}, inline(parts.join(' '))))));
      continue;
    }
    const para = [lines[i++]];
    while (i < lines.length && lines[i].trim() && !LIST_ITEM.test(lines[i])
      && !/^(#{1,6}\s|\s*(```|~~~)|\s*>)/.test(lines[i])) {
      para.push(lines[i++]);
    }
    blocks.push(h('p', {}, paragraph(para)));
  }
  return blocks;
}
