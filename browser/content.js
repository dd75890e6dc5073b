// In each web page: capture of the input boxes the operator points at, and the fill of a card
// into the boxes captured for this page's site. Nothing goes into a hidden box, a password box
// or a page of another site.
'use strict';

(() => {
  const api = globalThis.browser || globalThis.chrome;
  const HIGHLIGHT = '3px solid #e07000';
  const SHOWN = '3px dashed #008060';

  function isFillable(el, key) {
    if (!el || !el.isConnected) return false;
    const tag = el.tagName;
    if (key === 'photo') {
      if (tag === 'IMG') return true;
      if (tag !== 'INPUT' || el.type !== 'file') return false;
    } else if (tag === 'INPUT') {
      if (['hidden', 'password', 'file', 'button', 'submit', 'reset', 'image', 'checkbox', 'radio'].includes(el.type)) return false;
    } else if (tag !== 'TEXTAREA' && tag !== 'SELECT') {
      return false;
    }
    if (el.disabled || el.readOnly) return false;
    return isShown(el);
  }

  // Neither hidden by the page nor without a box on the screen.
  function isShown(el) {
    if (el.hidden || el.closest('[hidden]')) return false;
    const style = getComputedStyle(el);
    if (style.display === 'none' || style.visibility === 'hidden' || style.visibility === 'collapse') return false;
    const r = el.getBoundingClientRect();
    return r.width > 0 && r.height > 0;
  }

  function labelText(el) {
    const labels = el.labels ? Array.from(el.labels) : [];
    const text = labels.map((l) => l.textContent.trim()).find((t) => t);
    return text || (el.getAttribute('aria-label') || '').trim();
  }

  function fieldsOf(form) {
    return Array.from((form || document).querySelectorAll('input, textarea, select, img'));
  }

  // The most stable handle an element has: its id, its name, its label's text, its place in its form.
  function handleOf(el) {
    if (el.id && document.querySelectorAll(`#${CSS.escape(el.id)}`).length === 1) return { id: el.id };
    const name = el.getAttribute('name');
    if (name && document.getElementsByName(name).length === 1) return { name };
    const label = labelText(el);
    if (label && fieldsOf(null).filter((e) => labelText(e) === label).length === 1) return { label };
    const form = el.form || el.closest('form');
    const forms = Array.from(document.forms);
    return { form: form ? forms.indexOf(form) : -1, index: fieldsOf(form).indexOf(el), tag: el.tagName };
  }

  function find(handle) {
    if (!handle) return null;
    if (handle.id) return document.getElementById(handle.id);
    if (handle.name) return document.getElementsByName(handle.name)[0] || null;
    if (handle.label) return fieldsOf(null).find((e) => labelText(e) === handle.label) || null;
    const form = handle.form >= 0 ? document.forms[handle.form] : null;
    if (handle.form >= 0 && !form) return null;
    const el = fieldsOf(form)[handle.index];
    return el && el.tagName === handle.tag ? el : null;
  }

  async function siteTargets() {
    const { sites } = await api.storage.local.get('sites');
    const site = zvidFindSite(sites, location.href);
    return site ? { site, targets: sites[site].targets || {} } : null;
  }

  // --- capture ---

  let capture = null; // { key, hovered, saved }

  function unhover() {
    if (capture && capture.hovered) {
      capture.hovered.style.outline = capture.saved;
      capture.hovered = null;
    }
  }

  function onMove(event) {
    const el = event.target;
    if (!capture || el === capture.hovered) return;
    unhover();
    capture.hovered = el;
    capture.saved = el.style.outline;
    el.style.outline = HIGHLIGHT;
  }

  function stopCapture() {
    unhover();
    capture = null;
    document.removeEventListener('mousemove', onMove, true);
    document.removeEventListener('click', onClick, true);
    document.removeEventListener('keydown', onKey, true);
  }

  async function onClick(event) {
    if (!capture) return;
    event.preventDefault();
    event.stopPropagation();
    const { key } = capture;
    const el = event.target;
    if (!isFillable(el, key)) {
      // A hidden box, a password box or something that takes no text: capture goes on.
      flash(el);
      return;
    }
    stopCapture();
    const site = zvidSiteOf(location.href);
    const { sites = {} } = await api.storage.local.get('sites');
    const entry = sites[site] || { targets: {} };
    entry.targets[key] = handleOf(el);
    sites[site] = entry;
    await api.storage.local.set({ sites });
    flash(el, SHOWN);
  }

  function onKey(event) {
    if (capture && event.key === 'Escape') {
      event.preventDefault();
      event.stopPropagation();
      stopCapture();
    }
  }

  function flash(el, outline = '3px solid #c00000') {
    const saved = el.style.outline;
    el.style.outline = outline;
    setTimeout(() => { el.style.outline = saved; }, 800);
  }

  function startCapture(key) {
    stopCapture();
    capture = { key, hovered: null, saved: '' };
    document.addEventListener('mousemove', onMove, true);
    document.addEventListener('click', onClick, true);
    document.addEventListener('keydown', onKey, true);
  }

  // --- fill ---

  function setValue(el, text) {
    const proto = el.tagName === 'TEXTAREA' ? HTMLTextAreaElement.prototype
      : el.tagName === 'SELECT' ? HTMLSelectElement.prototype : HTMLInputElement.prototype;
    Object.getOwnPropertyDescriptor(proto, 'value').set.call(el, text);
    el.dispatchEvent(new Event('input', { bubbles: true }));
    el.dispatchEvent(new Event('change', { bubbles: true }));
  }

  // The option whose text or value is the card's text, or names it with a suffix (汉 → 汉族).
  function optionFor(select, text) {
    const options = Array.from(select.options);
    const t = text.trim();
    return options.find((o) => o.text.trim() === t || o.value === t)
      || options.find((o) => o.text.trim() === `${t}族`)
      || options.find((o) => t && (o.text.trim().startsWith(t) || (o.text.trim() && t.startsWith(o.text.trim()))));
  }

  function fillPhoto(el, base64) {
    if (!base64) return false;
    if (el.tagName === 'IMG') {
      el.src = `data:image/jpeg;base64,${base64}`;
      return true;
    }
    const bytes = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
    const transfer = new DataTransfer();
    transfer.items.add(new File([bytes], 'photo.jpg', { type: 'image/jpeg' }));
    el.files = transfer.files;
    el.dispatchEvent(new Event('input', { bubbles: true }));
    el.dispatchEvent(new Event('change', { bubbles: true }));
    return true;
  }

  function fillOne(el, key, card) {
    if (!isFillable(el, key)) return false;
    if (key === 'photo') return fillPhoto(el, card.photo);
    const text = zvidTextOf(card, key);
    if (el.tagName === 'SELECT') {
      const option = optionFor(el, text);
      if (!option) return false;
      setValue(el, option.value);
      return true;
    }
    if (el.type === 'date') {
      if (!/^\d{4}-\d{2}-\d{2}$/.test(text)) return false;
    }
    setValue(el, text);
    return true;
  }

  async function fill(card) {
    const found = await siteTargets();
    if (!found) return 0;
    let count = 0;
    for (const [key, handle] of Object.entries(found.targets)) {
      if (fillOne(find(handle), key, card)) count += 1;
    }
    return count;
  }

  async function showCaptured() {
    const found = await siteTargets();
    const shown = [];
    if (found) {
      for (const [key, handle] of Object.entries(found.targets)) {
        const el = find(handle);
        if (!el) continue;
        const saved = el.style.outline;
        el.style.outline = SHOWN;
        el.title = ZVID_TARGETS.find((t) => t.key === key)?.label || key;
        shown.push(key);
        setTimeout(() => { el.style.outline = saved; }, 4000);
      }
    }
    return shown;
  }

  api.runtime.onMessage.addListener((message, sender, reply) => {
    (async () => {
      switch (message.type) {
        case 'capture':
          startCapture(message.target);
          return { ok: true };
        case 'cancelCapture':
          stopCapture();
          return { ok: true };
        case 'fill':
          return { count: await fill(message.card) };
        case 'showCaptured':
          return { shown: await showCaptured() };
        case 'site':
          return { site: zvidSiteOf(location.href), found: await siteTargets() };
        default:
          return null;
      }
    })().then(reply);
    return true;
  });
})();
