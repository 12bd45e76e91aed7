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
  let measured = false; // charWidth holds the fonts' real widths (measured again on resize)
  let families = new Map(); // family -> list of elements
  let copiedTimer = null;
  let copiedLabel = null;
  // What each hoverable element stands for: { family, lines(), copy(element) }. Kept beside the
  // elements, so an element kept from the last draw answers for the payload drawn now.
  let bound = new WeakMap();
  // The last draw's elements by what they are (their markup): an element that would come out
  // the same is kept rather than made again.
  let drawn = new Map();
  let linkLayer = null; // the links' <g>, kept across draws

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

  // An element to draw, as plain data: its tag, attributes (names and values in order), text
  // and children. Made into nodes only when the last draw has no element just like it.
  function shape(tag, attributes, children) {
    const list = [];
    for (const [key, value] of Object.entries(attributes)) list.push(key, String(value));
    return { tag: tag, attributes: list, text: undefined, children: children || [] };
  }

  function textShape(x, y, cls, content, anchor, extra) {
    const s = shape("text", Object.assign({ x: x, y: y, class: cls, "text-anchor": anchor || "start" }, extra));
    s.text = content;
    return s;
  }

  function build(s) {
    const node = document.createElementNS(SVG, s.tag);
    const a = s.attributes;
    for (let i = 0; i < a.length; i += 2) node.setAttribute(a[i], a[i + 1]);
    if (s.text !== undefined) node.textContent = s.text;
    for (const child of s.children) node.appendChild(build(child));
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

  // The width of a character of each monospace face: once (a read of the layout), again after
  // a resize; a page not laid out yet keeps the guesses and tries on the next draw.
  function measure(svg) {
    let found = 0;
    for (const [cls, key] of [["name", "name"], ["pattern", "pattern"]]) {
      const probe = text(svg, 0, -20, cls, "0000000000");
      const width = probe.getComputedTextLength();
      if (width > 0) {
        charWidth[key] = width / 10;
        found++;
      }
      probe.remove();
    }
    measured = found === 2;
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

  // A function that works its answer out on the first call and keeps it.
  function once(make) {
    let value;
    let done = false;
    return () => {
      if (!done) {
        value = make();
        done = true;
      }
      return value;
    };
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

  // The hoverable element (node, chip, "+N", link) that an event's target is or lies in.
  function boundOf(target, svg) {
    for (let node = target; node && node !== svg; node = node.parentNode) {
      if (bound.has(node)) return node;
    }
    return null;
  }

  // One set of handlers on the drawing for all its elements, each asking `bound` what its
  // element stands for. They listen in the capture phase, which also sees the events that do
  // not bubble (mouseenter, mouseleave) on their way to each element.
  function listen(svg) {
    svg.addEventListener("mouseenter", event => {
      const b = bound.get(event.target);
      if (b) highlight(b.family);
    }, true);
    svg.addEventListener("mouseleave", event => {
      if (!bound.has(event.target)) return;
      highlight(null);
      hideTooltip();
    }, true);
    svg.addEventListener("mousemove", event => {
      const node = boundOf(event.target, svg);
      if (node) showTooltip(bound.get(node).lines(), event.offsetX, event.offsetY);
    }, true);
    const copy = event => {
      const node = boundOf(event.target, svg);
      const b = node && bound.get(node);
      if (b && b.copy) b.copy(node);
    };
    svg.addEventListener("click", copy, true);
    svg.addEventListener("keydown", event => { if (event.key === "Enter") copy(event); }, true);
  }

  // The lines a host's tooltip quotes, looked up in the payload's texts: each text is split
  // once, when a tooltip first needs it.
  function textLines(source) {
    const configText = str(source.configText);
    const managedText = str(source.managedText);
    let config = null;
    let identityFiles = null;
    return {
      // That line of the user's config.
      config(line) {
        if (!config) config = configText.split("\n");
        return (config[line - 1] || "").trim();
      },
      // The first IdentityFile line of a Host block whose first pattern is this one.
      identityFile(pattern) {
        if (!identityFiles) {
          identityFiles = new Map();
          let block;
          for (const line of managedText.split("\n")) {
            const words = line.trim().split(/\s+/);
            if (/^host$/i.test(words[0])) block = words[1];
            else if (block !== undefined && /^identityfile$/i.test(words[0]) && !identityFiles.has(block))
              identityFiles.set(block, line.trim());
          }
        }
        return identityFiles.get(pattern) || "";
      }
    };
  }

  // The line a host stands for: its line of the user's config, or its IdentityFile line in
  // the rules file.
  function hostLine(host, texts) {
    if (host.source === "config") {
      const rule = ruleLocation(host.id);
      if (!rule || !/\/\.ssh\/config$/.test(rule.path)) return "";
      return texts.config(rule.line);
    }
    return texts.identityFile(host.pattern);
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

  function hostLines(host, keysByID, texts) {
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
    const line = hostLine(host, texts);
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
    return { keys: keys, byID: seen, hosts: hosts, texts: textLines(raw) };
  }

  // The element for an item of this draw: the last draw's one if it has the same markup, else a
  // new one. Either way it answers for this draw's data from now on.
  function realize(item, kept) {
    const markup = JSON.stringify(item.shape);
    const old = drawn.get(markup);
    let node = old && old.length ? old.shift() : null;
    if (node) {
      if (node.classList.contains("dimmed")) node.classList.remove("dimmed");
    } else {
      node = build(item.shape);
    }
    if (!kept.has(markup)) kept.set(markup, []);
    kept.get(markup).push(node);
    if (item.bind) {
      bound.set(node, item.bind);
      addToFamily(item.bind.family, node);
    }
    return node;
  }

  // Makes `parent`'s children exactly `nodes`, in order, touching only what differs: new nodes go
  // in together, kept ones stay where they are when already in place, the rest leave.
  function place(parent, nodes) {
    const wanted = new Set(nodes);
    let at = parent.firstChild;
    let batch = null;
    const skipGone = () => {
      while (at && !wanted.has(at)) {
        const next = at.nextSibling;
        at.remove();
        at = next;
      }
    };
    const flush = () => {
      if (batch) parent.insertBefore(batch, at);
      batch = null;
    };
    for (const node of nodes) {
      skipGone();
      if (node === at) {
        flush();
        at = at.nextSibling;
      } else if (node.parentNode === null) {
        if (!batch) batch = document.createDocumentFragment();
        batch.appendChild(node);
      } else {
        flush();
        parent.insertBefore(node, at);
      }
    }
    flush();
    while (at) {
      const next = at.nextSibling;
      at.remove();
      at = next;
    }
  }

  function draw() {
    const started = performance.now();
    const svg = document.getElementById("matrix");
    const strip = document.getElementById("strip");
    // The one read of the layout, ahead of every change to the page.
    const width = Math.max(strip.clientWidth, 500);
    hideTooltip();
    if (copiedLabel) {
      copiedLabel.remove();
      copiedLabel = null;
    }
    families = new Map();
    if (!measured) measure(svg);
    const kept = new Map();
    const background = realize({ shape: shape("rect", { x: 0, y: 0, width: width, height: HEIGHT,
                                                        fill: "transparent" }) }, kept);

    const data = clean(payload);
    if (data.keys.length === 0 && data.hosts.length === 0) {
      const empty = realize({ shape: textShape(width / 2, HEIGHT / 2 + 4, "empty", "No keys or hosts yet",
                                               "middle") }, kept);
      place(svg, [background, empty]);
      drawn = kept;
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
    if (!linkLayer) linkLayer = el("g", {});
    const nodes = [background, linkLayer];
    const links = [];
    let x = EDGE;
    groups.forEach((group, index) => {
      const w = widths[index];
      const chips = drawChips(group, x, w, data, nodes, kept);
      const node = drawNode(group, x, w, compact, selected);
      nodes.push(realize(node.item, kept));
      for (const chip of chips) {
        const path = shape("path", {
          d: `M ${node.x} ${LINK_TOP} C ${node.x} ${LINK_TOP + 22}, ${chip.x} ${CHIP_Y - 22}, ${chip.x} ${CHIP_Y}`,
          class: "link" + (group.key && group.key.id === selected ? " selected" : ""),
          stroke: group.key ? group.key.color : GREY
        });
        links.push(realize({ shape: path, bind: { family: group.family, lines: chip.lines } }, kept));
      }
      x += w;
    });
    place(linkLayer, links);
    place(svg, nodes);
    drawn = kept;
    window.Tallyvane.lastDrawMs = performance.now() - started;
  }

  // A key's node (or the "no key" group's): its item and the x of its dot.
  function drawNode(group, x, w, compact, selected) {
    const key = group.key;
    const area = shape("rect", { x: x + 2, y: NODE_Y - 12, width: Math.max(0, w - 4), height: 32,
                                 fill: "transparent" });
    if (!key) {
      const cx = x + w / 2;
      const g = shape("g", { class: "node" }, [area, textShape(cx, NODE_Y + 4, "group-label",
                                                                 compact ? "\u2205" : "no key", "middle")]);
      const lines = () => [["title", "no key"],
                           ["", group.hosts.length === 1 ? "1 host" : group.hosts.length + " hosts"]];
      return { x: cx, item: { shape: g, bind: { family: group.family, lines: lines } } };
    }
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
    const parts = [area];
    parts.push(shape("circle", { cx: cx, cy: NODE_Y, r: 8, fill: "none", stroke: key.color, "stroke-width": 1,
                                 class: "focus-ring" }));
    if (key.id === selected) parts.push(shape("circle", { cx: cx, cy: NODE_Y, r: 8.5, fill: "none", stroke: key.color,
                                                          "stroke-width": 1.5 }));
    parts.push(shape("circle", Object.assign({ cx: cx, cy: NODE_Y, r: 5, fill: key.inAgent ? key.color : "none",
                                               stroke: key.color, "stroke-width": 1.5 }, dashed)));
    if (!compact) {
      parts.push(textShape(cx + 9, NODE_Y + 4, "name", nameText, undefined, key.missing ? { fill: RED } : {}));
      if (key.passphrase) lockShapes(parts, cx + 9 + nameText.length * charWidth.name + 4, NODE_Y - 5, key.color);
      parts.push(textShape(cx - 5, NODE_Y + 16, key.missing ? "missing-label" : "algo",
                           key.missing ? "MISSING" : key.algo));
    }
    const title = shape("title", {});
    title.text = key.name;
    parts.push(title);
    let cls = "node";
    if (selected !== null && key.id !== selected) cls += " unselected";
    if (key.missing) cls += " missing";
    const attributes = { class: cls };
    if (!key.missing) {
      attributes.tabindex = "0";
      attributes.role = "button";
      attributes["aria-label"] = "Copy the public key of " + key.name;
    }
    const bind = { family: group.family, lines: () => keyLines(key, group.hosts) };
    if (!key.missing) {
      bind.copy = g => {
        post({ type: "copy", keyID: key.id });
        showCopied(g, cx);
      };
    }
    return { x: cx, item: { shape: shape("g", attributes, parts), bind: bind } };
  }

  function lockShapes(parts, x, y, stroke) {
    parts.push(shape("path", { d: `M ${x + 1.5} ${y + 4} v -1.5 a 2.5 2.5 0 0 1 5 0 v 1.5`, fill: "none",
                               stroke: stroke, "stroke-width": 1.1 }));
    parts.push(shape("rect", { x: x, y: y + 4, width: 8, height: 6, rx: 1, fill: stroke }));
  }

  function showCopied(g, cx) {
    for (const old of document.querySelectorAll(".copied")) old.remove();
    const label = text(g, cx, NODE_Y + 28, "copied", "Copied", "middle");
    copiedLabel = label;
    clearTimeout(copiedTimer);
    copiedTimer = setTimeout(() => {
      label.remove();
      if (copiedLabel === label) copiedLabel = null;
    }, 1200);
  }

  // Chips of one column: as many as fit, then "+N"; in a narrow column, dots. Their elements go
  // on `nodes`; the result gives each chip's x and tooltip lines for its link.
  function drawChips(group, x, w, data, nodes, kept) {
    const hosts = group.hosts;
    if (!hosts.length) return [];
    const chips = [];
    const gap = 4;
    const inner = w - 6;
    const widthOf = host => Math.min(inner, host.pattern.length * charWidth.pattern + 12 + (host.warn ? 10 : 0));
    const moreWidth = n => String(n).length * charWidth.pattern + 18;
    const linesOf = host => once(() => hostLines(host, data.byID, data.texts));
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
        const dot = shape("circle", { cx: cx, cy: CHIP_Y + CHIP_H / 2, r: 3, fill: missing ? RED : keyColour,
                                      class: "chip" });
        const lines = linesOf(host);
        nodes.push(realize({ shape: dot, bind: { family: group.family, lines: lines } }, kept));
        chips.push({ x: cx, lines: lines });
      });
      return chips;
    }
    const hiddenCount = hosts.length - shown.length;
    const rowWidth = used - (shown.length ? gap : 0) + (hiddenCount ? (shown.length ? gap : 0) + moreWidth(hiddenCount) : 0);
    let cx = lineX + Math.max(0, (inner - rowWidth) / 2);
    shown.forEach((cw, i) => {
      const host = hosts[i];
      const stroke = missing ? RED : host.warn ? AMBER : keyColour;
      const attributes = { x: cx, y: CHIP_Y, width: cw, height: CHIP_H, rx: 4, fill: stroke, "fill-opacity": 0.1,
                           stroke: stroke, "stroke-width": 1 };
      if (host.source === "config") attributes["stroke-dasharray"] = "3 2";
      const parts = [shape("rect", attributes)];
      let tx = cx + 6;
      if (host.warn) {
        parts.push(textShape(tx, CHIP_Y + 11.5, "mark", "!"));
        tx += 9;
      }
      const room = cw - (tx - cx) - 5;
      parts.push(textShape(tx, CHIP_Y + 11.5, "pattern", cut(host.pattern, room, charWidth.pattern), undefined,
                           missing ? { fill: RED } : {}));
      const lines = linesOf(host);
      nodes.push(realize({ shape: shape("g", { class: "chip" }, parts),
                           bind: { family: group.family, lines: lines } }, kept));
      chips.push({ x: cx + cw / 2, lines: lines });
      cx += cw + gap;
    });
    const hidden = hosts.slice(shown.length);
    if (hidden.length) {
      const mw = Math.min(moreWidth(hidden.length), inner);
      const parts = [shape("rect", { x: cx, y: CHIP_Y, width: mw, height: CHIP_H, rx: 4, fill: "none",
                                     stroke: keyColour, "stroke-opacity": 0.5, "stroke-width": 1 }),
                     textShape(cx + mw / 2, CHIP_Y + 11.5, "more", "+" + hidden.length, "middle")];
      const lines = once(() => {
        const list = hidden.slice(0, 6).map(h => ["", h.pattern]);
        if (hidden.length > 6) list[5] = ["line", "\u2026 and " + (hidden.length - 5) + " more"];
        return [["title", hidden.length + " more"]].concat(list);
      });
      nodes.push(realize({ shape: shape("g", { class: "more-chip" }, parts),
                           bind: { family: group.family, lines: lines } }, kept));
      chips.push({ x: cx + mw / 2, lines: lines });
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

  window.addEventListener("resize", () => {
    measured = false;
    draw();
  });

  document.addEventListener("DOMContentLoaded", () => {
    listen(document.getElementById("matrix"));
    draw();
    if (typeof QWebChannel !== "function" || !window.qt || !window.qt.webChannelTransport) return;
    new QWebChannel(window.qt.webChannelTransport, ch => {
      channel = ch.objects.tallyvane;
      post({ type: "ready" });
    });
  });
})();
