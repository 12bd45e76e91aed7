// The Config Matrix: keys in the top lane, the hosts that use them in the bottom lane, a curve
// between each host and its key. Payload text only ever reaches the page as text (textContent,
// SVG text); ids are used only as map keys; colours only when they are plain "#rrggbb".
(function () {
  "use strict";

  const SVG = "http://www.w3.org/2000/svg";
  const HEIGHT = 115;
  const EDGE = 8;
  const MIN_COLUMN = 64;
  const NODE_Y = 22;
  const LINK_TOP = 39;
  const CHIP_Y = 80;
  const CHIP_H = 16;
  const GREY = "#8b97ab";
  const RED = "#ff3d6e";
  const AMBER = "#ffb000";
  const NO_KEY = {}; // the family of hosts without a key; an object, so no id can equal it

  let channel = null;
  let payload = { keys: [], hosts: [] };
  let active = true;
  let charWidth = { name: 6.6, pattern: 6.0 };
  let families = new Map(); // family -> list of elements
  let copiedTimer = null;

  function post(message) {
    if (channel) channel.postMessage(message);
  }

  function log(level, text) {
    post({ type: "log", level: level, message: String(text) });
  }

  function el(name, attributes, parent) {
    const node = document.createElementNS(SVG, name);
    for (const [key, value] of Object.entries(attributes || {})) node.setAttribute(key, String(value));
    if (parent) parent.appendChild(node);
    return node;
  }

  function text(parent, x, y, cls, content, anchor) {
    const node = el("text", { x: x, y: y, class: cls, "text-anchor": anchor || "start" }, parent);
    node.textContent = content;
    return node;
  }

  function colour(value) {
    return typeof value === "string" && /^#[0-9a-fA-F]{6}$/.test(value) ? value : GREY;
  }

  function str(value) {
    return typeof value === "string" ? value : "";
  }

  function cut(content, maxWidth, perChar) {
    const fits = Math.floor(maxWidth / perChar);
    if (content.length <= fits) return content;
    if (fits <= 1) return fits === 1 ? "\u2026" : "";
    return content.slice(0, fits - 1) + "\u2026";
  }

  function lastComponent(path) {
    const trimmed = path.replace(/\/+$/, "");
    const slash = trimmed.lastIndexOf("/");
    return slash < 0 ? trimmed : trimmed.slice(slash + 1);
  }

  function measure(svg) {
    for (const [cls, key] of [["name", "name"], ["pattern", "pattern"]]) {
      const probe = text(svg, 0, -20, cls, "0000000000");
      const width = probe.getComputedTextLength();
      if (width > 0) charWidth[key] = width / 10;
      probe.remove();
    }
  }

  // Column widths in proportion to max(1, hosts), none under MIN_COLUMN.
  function columnWidths(weights, available) {
    const widths = new Array(weights.length).fill(0);
    const fixed = new Set();
    for (;;) {
      const remaining = available - fixed.size * MIN_COLUMN;
      let total = 0;
      weights.forEach((w, i) => { if (!fixed.has(i)) total += w; });
      let changed = false;
      weights.forEach((w, i) => {
        if (fixed.has(i)) return;
        widths[i] = remaining * w / total;
        if (widths[i] < MIN_COLUMN) { fixed.add(i); changed = true; }
      });
      fixed.forEach(i => { widths[i] = MIN_COLUMN; });
      if (!changed || fixed.size === weights.length) return widths;
    }
  }

  function addToFamily(family, node) {
    if (!families.has(family)) families.set(family, []);
    families.get(family).push(node);
  }

  function highlight(family) {
    families.forEach((nodes, key) => {
      for (const node of nodes) node.classList.toggle("dimmed", family !== null && key !== family);
    });
  }

  // --- tooltip -------------------------------------------------------------------------------

  function showTooltip(lines, anchorX, anchorY) {
    const tip = document.getElementById("tooltip");
    const strip = document.getElementById("strip");
    tip.replaceChildren();
    for (const [cls, content] of lines.slice(0, 7)) {
      const line = document.createElement("div");
      line.className = cls;
      line.textContent = content;
      tip.appendChild(line);
    }
    const width = strip.clientWidth;
    tip.style.maxWidth = Math.max(60, width - 2 * EDGE - 16) + "px";
    tip.hidden = false;
    const w = tip.offsetWidth;
    const h = tip.offsetHeight;
    let x = Math.min(Math.max(EDGE, anchorX + 12), width - EDGE - w);
    if (anchorX + 12 + w > width - EDGE) x = Math.max(EDGE, anchorX - 12 - w);
    let y = anchorY < HEIGHT / 2 ? anchorY + 10 : anchorY - 10 - h;
    y = Math.min(Math.max(EDGE, y), HEIGHT - EDGE - h);
    tip.style.left = x + "px";
    tip.style.top = y + "px";
  }

  function hideTooltip() {
    document.getElementById("tooltip").hidden = true;
  }

  function hoverable(node, family, lines) {
    node.addEventListener("mouseenter", () => highlight(family));
    node.addEventListener("mousemove", event => showTooltip(lines(), event.offsetX, event.offsetY));
    node.addEventListener("mouseleave", () => { highlight(null); hideTooltip(); });
  }

  // The line a host stands for: its line of the user's config, or its IdentityFile line in
  // the rules file.
  function hostLine(host) {
    if (host.source === "config") {
      const rule = ruleLocation(host.id);
      if (!rule || !/\/\.ssh\/config$/.test(rule.path)) return "";
      const lines = str(payload.configText).split("\n");
      return (lines[rule.line - 1] || "").trim();
    }
    const lines = str(payload.managedText).split("\n");
    let inBlock = false;
    for (const line of lines) {
      const words = line.trim().split(/\s+/);
      if (/^host$/i.test(words[0])) inBlock = words[1] === host.pattern;
      else if (inBlock && /^identityfile$/i.test(words[0])) return line.trim();
    }
    return "";
  }

  function ruleLocation(hostID) {
    const bar = hostID.lastIndexOf("|");
    if (bar < 0) return null;
    const rule = hostID.slice(0, bar);
    const colon = rule.lastIndexOf(":");
    if (colon < 0) return null;
    return { path: rule.slice(0, colon), line: Number(rule.slice(colon + 1)) };
  }

  function keyLines(key, hostsOfKey) {
    if (key.missing) {
      return [["title", key.name + "  MISSING"], ["", str(key.comment) || key.id],
              ["line", hostsOfKey.length ? "named by " + hostsOfKey.map(h => h.pattern).join(", ")
                                         : "named by no host"]];
    }
    const lines = [["title", key.name], ["", key.algo]];
    if (key.fingerprint) lines.push(["line", key.fingerprint]);
    if (key.comment) lines.push(["", key.comment]);
    lines.push(["", (key.inAgent ? "in agent" : "not in agent") + " \u00b7 " +
                    (key.passphrase ? "passphrase" : "no passphrase")]);
    lines.push(["", hostsOfKey.length === 1 ? "1 host" : hostsOfKey.length + " hosts"]);
    return lines;
  }

  function hostLines(host, keysByID) {
    let origin = "address rule";
    if (host.source === "config") {
      const rule = ruleLocation(host.id);
      origin = rule ? "your config, " + lastComponent(rule.path) + ":" + rule.line : "your config";
    }
    const key = host.keyID !== undefined ? keysByID.get(host.keyID) : undefined;
    const lines = [["title", host.pattern], ["", origin],
                   ["", key ? "key " + key.name : host.keyID !== undefined ? "key " + lastComponent(host.keyID)
                                                                            : "no key"]];
    if (host.warn) lines.push(["warn", "\u26a0 " + host.warn]);
    const line = hostLine(host);
    if (line) lines.push(["line", line]);
    return lines;
  }

  // --- drawing -------------------------------------------------------------------------------

  function clean(raw) {
    const keys = [];
    const seen = new Map();
    for (const k of raw.keys) {
      if (!k || typeof k.id !== "string" || seen.has(k.id)) continue;
      const key = { id: k.id, name: str(k.name), algo: str(k.algo), color: k.missing === true ? RED : colour(k.color),
                    fingerprint: str(k.fingerprint), missing: k.missing === true, inAgent: k.inAgent === true,
                    passphrase: k.passphrase === true, comment: str(k.comment) };
      seen.set(k.id, key);
      keys.push(key);
    }
    const hosts = [];
    for (const h of raw.hosts) {
      if (!h || typeof h.id !== "string") continue;
      hosts.push({ id: h.id, pattern: str(h.pattern), keyID: typeof h.keyID === "string" ? h.keyID : undefined,
                   source: h.source === "config" ? "config" : "app", warn: str(h.warn) });
    }
    return { keys: keys, byID: seen, hosts: hosts };
  }

  function draw() {
    const started = performance.now();
    const svg = document.getElementById("matrix");
    const strip = document.getElementById("strip");
    svg.replaceChildren();
    hideTooltip();
    families = new Map();
    measure(svg);
    const width = Math.max(strip.clientWidth, 500);
    el("rect", { x: 0, y: 0, width: width, height: HEIGHT, fill: "transparent" }, svg);

    const data = clean(payload);
    if (data.keys.length === 0 && data.hosts.length === 0) {
      text(svg, width / 2, HEIGHT / 2 + 4, "empty", "No keys or hosts yet", "middle");
      window.Tallyvane.lastDrawMs = performance.now() - started;
      return;
    }

    const groups = data.keys.map(key => ({ key: key, family: key.id, hosts: [] }));
    const groupByID = new Map(groups.map(g => [g.key.id, g]));
    const loose = { key: null, family: NO_KEY, hosts: [] };
    for (const host of data.hosts) {
      const group = host.keyID !== undefined ? groupByID.get(host.keyID) : undefined;
      (group || loose).hosts.push(host);
    }
    if (loose.hosts.length) groups.push(loose);

    const available = width - 2 * EDGE;
    const compact = groups.length * MIN_COLUMN > available;
    const widths = compact ? groups.map(() => available / groups.length)
                           : columnWidths(groups.map(g => Math.max(1, g.hosts.length)), available);
    const selected = typeof payload.selectedKeyID === "string" ? payload.selectedKeyID : null;
    const links = el("g", {}, svg);
    let x = EDGE;
    groups.forEach((group, index) => {
      const w = widths[index];
      const chips = drawChips(svg, group, x, w, data);
      const nodeX = drawNode(svg, group, x, w, compact, selected, data);
      for (const chip of chips) {
        const path = el("path", {
          d: `M ${nodeX} ${LINK_TOP} C ${nodeX} ${LINK_TOP + 22}, ${chip.x} ${CHIP_Y - 22}, ${chip.x} ${CHIP_Y}`,
          class: "link" + (group.key && group.key.id === selected ? " selected" : ""),
          stroke: group.key ? group.key.color : GREY
        }, links);
        addToFamily(group.family, path);
        hoverable(path, group.family, () => chip.lines);
      }
      x += w;
    });
    window.Tallyvane.lastDrawMs = performance.now() - started;
  }

  function drawNode(svg, group, x, w, compact, selected, data) {
    const g = el("g", { class: "node" }, svg);
    addToFamily(group.family, g);
    const key = group.key;
    if (!key) {
      const cx = x + w / 2;
      el("rect", { x: x + 2, y: NODE_Y - 12, width: Math.max(0, w - 4), height: 32, fill: "transparent" }, g);
      text(g, cx, NODE_Y + 4, "group-label", compact ? "\u2205" : "no key", "middle");
      hoverable(g, group.family, () => [["title", "no key"],
                                          ["", group.hosts.length === 1 ? "1 host" : group.hosts.length + " hosts"]]);
      return cx;
    }
    if (selected !== null && key.id !== selected) g.classList.add("unselected");
    if (key.missing) g.classList.add("missing");
    const dashed = key.missing ? { "stroke-dasharray": "2 2" } : {};
    let cx;
    let nameText = "";
    if (compact) {
      cx = x + w / 2;
    } else {
      const lockSpace = key.passphrase ? 11 : 0;
      const room = w - 8 - 14 - lockSpace;
      nameText = cut(key.name, room, charWidth.name);
      const total = 14 + nameText.length * charWidth.name + lockSpace;
      cx = x + Math.max(4, (w - total) / 2) + 5;
    }
    // The whole node takes clicks and hover, not only the painted parts of an open dot.
    el("rect", { x: x + 2, y: NODE_Y - 12, width: Math.max(0, w - 4), height: 32, fill: "transparent" }, g);
    el("circle", Object.assign({ cx: cx, cy: NODE_Y, r: 8, fill: "none", stroke: key.color, "stroke-width": 1,
                                 class: "focus-ring" }), g);
    if (key.id === selected) el("circle", { cx: cx, cy: NODE_Y, r: 8.5, fill: "none", stroke: key.color,
                                            "stroke-width": 1.5 }, g);
    el("circle", Object.assign({ cx: cx, cy: NODE_Y, r: 5, fill: key.inAgent ? key.color : "none",
                                 stroke: key.color, "stroke-width": 1.5 }, dashed), g);
    if (!compact) {
      const name = text(g, cx + 9, NODE_Y + 4, "name", nameText);
      if (key.missing) name.setAttribute("fill", RED);
      if (key.passphrase) drawLock(g, cx + 9 + nameText.length * charWidth.name + 4, NODE_Y - 5, key.color);
      text(g, cx - 5, NODE_Y + 16, key.missing ? "missing-label" : "algo", key.missing ? "MISSING" : key.algo);
    }
    g.appendChild(el("title", {})).textContent = key.name;
    hoverable(g, group.family, () => keyLines(key, group.hosts));
    if (!key.missing) {
      g.setAttribute("tabindex", "0");
      g.setAttribute("role", "button");
      g.setAttribute("aria-label", "Copy the public key of " + key.name);
      const copy = () => {
        post({ type: "copy", keyID: key.id });
        showCopied(g, cx);
      };
      g.addEventListener("click", copy);
      g.addEventListener("keydown", event => { if (event.key === "Enter") copy(); });
    }
    return cx;
  }

  function drawLock(g, x, y, stroke) {
    el("path", { d: `M ${x + 1.5} ${y + 4} v -1.5 a 2.5 2.5 0 0 1 5 0 v 1.5`, fill: "none", stroke: stroke,
                 "stroke-width": 1.1 }, g);
    el("rect", { x: x, y: y + 4, width: 8, height: 6, rx: 1, fill: stroke }, g);
  }

  function showCopied(g, cx) {
    for (const old of document.querySelectorAll(".copied")) old.remove();
    const label = text(g, cx, NODE_Y + 28, "copied", "Copied", "middle");
    clearTimeout(copiedTimer);
    copiedTimer = setTimeout(() => label.remove(), 1200);
  }

  // Chips of one column: as many as fit, then "+N"; in a narrow column, dots.
  function drawChips(svg, group, x, w, data) {
    const hosts = group.hosts;
    if (!hosts.length) return [];
    const chips = [];
    const gap = 4;
    const inner = w - 6;
    const widthOf = host => Math.min(inner, host.pattern.length * charWidth.pattern + 12 + (host.warn ? 10 : 0));
    const moreWidth = n => String(n).length * charWidth.pattern + 18;
    let shown = [];
    let used = 0;
    for (let i = 0; i < hosts.length; i++) {
      const cw = widthOf(hosts[i]);
      const rest = hosts.length - i - 1;
      const need = used + cw + (rest > 0 ? gap + moreWidth(rest) : 0);
      if (need > inner && !(rest === 0 && used + cw <= inner)) break;
      shown.push(cw);
      used += cw + gap;
    }
    if (shown.length === 0) {
      // Not even one whole chip: the first one, cut, if a readable part of it fits.
      const rest = hosts.length - 1;
      const cw = Math.min(widthOf(hosts[0]), inner - (rest > 0 ? gap + moreWidth(rest) : 0));
      if (cw >= 36) {
        shown.push(cw);
        used = cw + gap;
      }
    }
    const keyColour = group.key ? group.key.color : GREY;
    const missing = group.key && group.key.missing;
    const lineX = x + 3;
    if (shown.length === 0 && hosts.length > 0 && inner < 40 + moreWidth(hosts.length)) {
      // Narrow: a dot per host, as many as fit.
      const fit = Math.max(1, Math.floor(inner / 8));
      hosts.slice(0, fit).forEach((host, i) => {
        const cx = lineX + 4 + i * 8;
        const dot = el("circle", { cx: cx, cy: CHIP_Y + CHIP_H / 2, r: 3, fill: missing ? RED : keyColour,
                                   class: "chip" }, svg);
        addToFamily(group.family, dot);
        const lines = hostLines(host, data.byID);
        hoverable(dot, group.family, () => lines);
        chips.push({ x: cx, lines: lines });
      });
      return chips;
    }
    const hiddenCount = hosts.length - shown.length;
    const rowWidth = used - (shown.length ? gap : 0) + (hiddenCount ? (shown.length ? gap : 0) + moreWidth(hiddenCount) : 0);
    let cx = lineX + Math.max(0, (inner - rowWidth) / 2);
    shown.forEach((cw, i) => {
      const host = hosts[i];
      const g = el("g", { class: "chip" }, svg);
      addToFamily(group.family, g);
      const stroke = missing ? RED : host.warn ? AMBER : keyColour;
      const attributes = { x: cx, y: CHIP_Y, width: cw, height: CHIP_H, rx: 4, fill: stroke, "fill-opacity": 0.1,
                           stroke: stroke, "stroke-width": 1 };
      if (host.source === "config") attributes["stroke-dasharray"] = "3 2";
      el("rect", attributes, g);
      let tx = cx + 6;
      if (host.warn) {
        text(g, tx, CHIP_Y + 11.5, "mark", "!");
        tx += 9;
      }
      const room = cw - (tx - cx) - 5;
      const label = text(g, tx, CHIP_Y + 11.5, "pattern", cut(host.pattern, room, charWidth.pattern));
      if (missing) label.setAttribute("fill", RED);
      const lines = hostLines(host, data.byID);
      hoverable(g, group.family, () => lines);
      chips.push({ x: cx + cw / 2, lines: lines });
      cx += cw + gap;
    });
    const hidden = hosts.slice(shown.length);
    if (hidden.length) {
      const mw = Math.min(moreWidth(hidden.length), inner);
      const g = el("g", { class: "more-chip" }, svg);
      addToFamily(group.family, g);
      el("rect", { x: cx, y: CHIP_Y, width: mw, height: CHIP_H, rx: 4, fill: "none", stroke: keyColour,
                   "stroke-opacity": 0.5, "stroke-width": 1 }, g);
      text(g, cx + mw / 2, CHIP_Y + 11.5, "more", "+" + hidden.length, "middle");
      const lines = () => {
        const list = hidden.slice(0, 6).map(h => ["", h.pattern]);
        if (hidden.length > 6) list[5] = ["line", "\u2026 and " + (hidden.length - 5) + " more"];
        return [["title", hidden.length + " more"]].concat(list);
      };
      hoverable(g, group.family, lines);
      chips.push({ x: cx + mw / 2, lines: lines() });
    }
    return chips;
  }

  // --- the page's interface ------------------------------------------------------------------

  window.Tallyvane = {
    lastDrawMs: 0,
    update(next) {
      if (!next || typeof next !== "object" || !Array.isArray(next.keys) || !Array.isArray(next.hosts)) {
        log("error", "payload without keys or hosts arrays; drawing kept");
        return;
      }
      payload = next;
      draw();
    },
    setActive(value) {
      active = value === true;
      document.body.classList.toggle("inactive", !active);
    }
  };

  window.addEventListener("error", event => {
    log("error", (event.message || "script error") + " (" + lastComponent(str(event.filename)) + ":" +
                 (event.lineno || 0) + ")");
  });

  window.addEventListener("resize", () => draw());

  document.addEventListener("DOMContentLoaded", () => {
    draw();
    if (typeof QWebChannel !== "function" || !window.qt || !window.qt.webChannelTransport) return;
    new QWebChannel(window.qt.webChannelTransport, ch => {
      channel = ch.objects.tallyvane;
      post({ type: "ready" });
    });
  });
})();
