// Functions shared by the Create Camera and Create Cloud Null programs. Each program includes this
// text inside its own function body (an include line the build step expands), so nothing here
// becomes a global of the host's script engine. The programs are printf formats, and this text holds no
// percent sign at all, so it reads the same before and after formatting.
//
// Host's language: ES3 ExtendScript. No JSON, no Array.prototype.indexOf/map/forEach, no trim.

var MN = "VantorellNimbrelleH";

// The system's own cameras: "Nimbrelle Camera", or that name, one space and digits only.
var OWN = new RegExp("^Nimbrelle Camera( [0-9]+)?$");

// The parameter of effect e with disk ID id (every disk ID used here has three digits), or null.
function P(e, id) {
  try {
    return e.property(MN + "-0" + id);
  } catch (x) {
    return null;
  }
}

// s as a double-quoted string literal that reads back as s. Besides backslash and double quote,
// control characters and U+2028/U+2029 are escaped: inside an expression's string literal or
// after a // comment they would end the line.
function JSON_Q(s) {
  var o = '"', i, c, h;
  s = String(s);
  for (i = 0; i < s.length; i++) {
    c = s.charCodeAt(i);
    if (c == 34 || c == 92) o += "\\" + s.charAt(i);
    else if (c == 10) o += "\\n";
    else if (c == 13) o += "\\r";
    else if (c == 9) o += "\\t";
    else if (c == 8) o += "\\b";
    else if (c == 12) o += "\\f";
    else if (c < 32 || c == 0x2028 || c == 0x2029) {
      h = c.toString(16);
      o += "\\u" + "0000".substr(h.length) + h;
    } else o += s.charAt(i);
  }
  return o + '"';
}

// The string literal whose opening quote is s.charAt(i), read by hand (text from the project is
// never evaluated): {v: its value, e: the index just after its closing quote}, or null when no
// complete one-line literal starts there.
function unq(s, i) {
  var q = s.charAt(i), o = "", k, c, n, h;
  var esc = {b: "\b", f: "\f", n: "\n", r: "\r", t: "\t", v: "\u000b", "0": "\u0000"};
  if (q != '"' && q != "'") return null;
  for (k = i + 1; k < s.length; k++) {
    c = s.charAt(k);
    if (c == "\\") c = s.charAt(++k);
    else if (c == q) return {v: o, e: k + 1};
    else {
      if (c == "\n" || c == "\r" || c == "\u2028" || c == "\u2029") return null;
      o += c;
      continue;
    }
    // An escape: c is the character after the backslash.
    if (c == "" || c == "\n" || c == "\r" || c == "\u2028" || c == "\u2029") return null;
    n = c == "u" ? 4 : c == "x" ? 2 : 0;
    if (n) {
      h = s.substr(k + 1, n);
      if (h.length != n || !/^[0-9a-fA-F]+$/.test(h)) return null;
      o += String.fromCharCode(parseInt(h, 16));
      k += n;
    } else o += esc.hasOwnProperty(c) ? esc[c] : c;
  }
  return null;
}

// Whether a layer of comp c is named n.
function taken(c, n) {
  for (var i = 1; i <= c.numLayers; i++) if (c.layer(i).name == n) return true;
  return false;
}

// The base name, or while that is taken the base, a space and 2, 3, 4 ...
function newName(c, b) {
  var n = b, k = 2;
  while (taken(c, n)) n = b + " " + k++;
  return n;
}

// A comp camera the user made: it exists, has an index, and is not one of the system's own.
function userCam(m) {
  return m != null && m.index >= 1 && !OWN.test(m.name);
}

// The instance the request names: {c: comp, l: layer, f: effect}, or the reply for what is gone.
// The effect at the recorded index when it is the main effect, else the layer's first main effect.
function target(ci, li, fi) {
  var c = null, l, par, f = null, i;
  try {
    c = app.project.itemByID(ci);
  } catch (x) {}
  if (!(c instanceof CompItem)) return "no comp";
  if (!(li >= 1 && li <= c.numLayers)) return "no layer";
  l = c.layer(li);
  par = l.property("ADBE Effect Parade");
  if (par) {
    if (fi >= 1 && fi <= par.numProperties && par.property(fi).matchName == MN) f = par.property(fi);
    for (i = 1; !f && i <= par.numProperties; i++) {
      if (par.property(i).matchName == MN) f = par.property(i);
    }
  }
  if (!f) return "no effect";
  return {c: c, l: l, f: f};
}

// Expression e with its index-based link renumbered for a layer inserted at index ins of comp
// rc: thisComp.layer(N).effect( in rc itself (same is true), or comp("rc's name").layer(N).effect(
// in any comp, with N >= ins, reads N + 1. Every other expression comes back unchanged.
function shifted(e, same, name, ins) {
  var h = -1, r, m;
  if (same && e.substr(0, 15) == "thisComp.layer(") h = 15;
  else if (e.substr(0, 5) == "comp(") {
    r = unq(e, 5);
    if (r && r.v == name && e.substr(r.e, 8) == ").layer(") h = r.e + 8;
  }
  if (h < 0) return e;
  m = /^([0-9]{1,9})\)\.effect\(/.exec(e.substr(h));
  if (!m || Number(m[1]) < ins) return e;
  return e.substr(0, h) + (Number(m[1]) + 1) + e.substr(h + m[1].length);
}

// Run right after a layer reached its final index ins in comp rc: renumbers the index-based Link
// expressions on every main effect of the project that the insertion would otherwise break.
// A disabled expression stays disabled. Errors are ignored property by property.
function shiftLinks(rc, ins) {
  var pr = app.project, i, j, k, m, it, par, ef, p, e, r, en;
  for (i = 1; i <= pr.numItems; i++) {
    it = pr.item(i);
    if (!(it instanceof CompItem)) continue;
    for (j = 1; j <= it.numLayers; j++) {
      par = it.layer(j).property("ADBE Effect Parade");
      for (k = 1; par && k <= par.numProperties; k++) {
        ef = par.property(k);
        if (ef.matchName != MN) continue;
        for (m = 1; m <= ef.numProperties; m++) {
          try {
            p = ef.property(m);
            e = p.expression;
            if (!e) continue;
            r = shifted(e, it.id == rc.id, rc.name, ins);
            if (r == e) continue;
            en = p.expressionEnabled;
            p.expression = r;
            if (p.expressionEnabled != en) p.expressionEnabled = en;
          } catch (x) {}
        }
      }
    }
  }
}
