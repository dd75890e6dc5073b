// The link to the station: one WebSocket on the loopback address, opened again whenever it
// closes; the card of each read goes to the tab the operator is using, when its site has targets.
'use strict';

if (typeof ZVID_TARGETS === 'undefined' && typeof importScripts === 'function') importScripts('targets.js');

const api = globalThis.browser || globalThis.chrome;

const state = {
  // 'offline' (station not running or web service off), 'unpaired', 'pairing', 'paired'
  status: 'offline',
  message: '',
  hasCard: false,
  lastFill: null, // { seq, count, site }
  fillSeq: 0,
};
let socket = null;
let reconnectTimer = null;
let keepAliveTimer = null;
let requestId = 0;
const waiting = new Map(); // request id -> resolve

function setBadge() {
  let text = '';
  let color = '#777777';
  if (state.status === 'offline') {
    text = '×';
  } else if (state.status === 'unpaired' || state.status === 'pairing') {
    text = '!';
    color = '#c07000';
  } else if (state.lastFill && state.lastFill.count > 0) {
    text = String(state.lastFill.count);
    color = '#008060';
  } else {
    text = '✓';
    color = '#008060';
  }
  api.action.setBadgeText({ text });
  api.action.setBadgeBackgroundColor({ color });
}

function setStatus(status, message) {
  state.status = status;
  state.message = message || '';
  setBadge();
}

async function settings() {
  const s = await api.storage.local.get(['port', 'key']);
  return { port: Number(s.port) || ZVID_DEFAULT_PORT, key: s.key || '' };
}

function send(request) {
  if (!socket || socket.readyState !== WebSocket.OPEN) return false;
  socket.send(JSON.stringify(request));
  return true;
}

// A request whose answer carries its id; null when the station does not answer.
function ask(request) {
  return new Promise((resolve) => {
    const id = ++requestId;
    if (!send({ ...request, id })) {
      resolve(null);
      return;
    }
    waiting.set(id, resolve);
    setTimeout(() => {
      if (waiting.delete(id)) resolve(null);
    }, 10000);
  });
}

function scheduleReconnect() {
  if (reconnectTimer) return;
  reconnectTimer = setTimeout(() => {
    reconnectTimer = null;
    connect();
  }, 2000);
}

async function connect() {
  if (socket && (socket.readyState === WebSocket.OPEN || socket.readyState === WebSocket.CONNECTING)) return;
  const { port, key } = await settings();
  let ws;
  try {
    ws = new WebSocket(`ws://127.0.0.1:${port}`);
  } catch (e) {
    setStatus('offline');
    scheduleReconnect();
    return;
  }
  socket = ws;
  ws.onopen = () => {
    setStatus('unpaired');
    send({ type: 'hello', key });
  };
  ws.onmessage = (event) => {
    let m;
    try {
      m = JSON.parse(event.data);
    } catch (e) {
      return;
    }
    if (m.v !== 1) return;
    if (m.id !== undefined && waiting.has(m.id)) {
      const resolve = waiting.get(m.id);
      waiting.delete(m.id);
      resolve(m);
    }
    takeMessage(m);
  };
  ws.onclose = () => {
    if (socket === ws) socket = null;
    state.hasCard = false;
    setStatus('offline');
    for (const resolve of waiting.values()) resolve(null);
    waiting.clear();
    scheduleReconnect();
  };
}

async function takeMessage(m) {
  switch (m.type) {
    case 'hello':
      setStatus(m.paired ? 'paired' : 'unpaired');
      break;
    case 'pairing':
      setStatus('pairing');
      break;
    case 'paired':
      await api.storage.local.set({ key: m.key });
      setStatus('paired');
      break;
    case 'card':
      state.hasCard = true;
      // The station fills by itself only a whole card with its 自动填充 on; so does the extension.
      if (m.card && m.card.autoFill) await fillInUse(m.card);
      break;
    case 'error':
      if (m.error === 'pairingEnded' || m.error === 'wrongCode' || m.error === 'pairingBusy') {
        setStatus(m.error === 'wrongCode' ? 'pairing' : 'unpaired', m.message);
      } else if (m.error === 'notPaired') {
        setStatus('unpaired', m.message);
      }
      break;
    default:
      break;
  }
}

function isWebTab(tab) {
  return tab && typeof tab.url === 'string' && /^https?:/.test(tab.url);
}

// The tab the operator is using: the active web tab of the window last in front, or else the
// active web tab used last.
async function tabInUse() {
  const tabs = (await api.tabs.query({ active: true })).filter(isWebTab);
  if (tabs.length === 0) return null;
  try {
    const front = await api.windows.getLastFocused();
    const inFront = tabs.find((t) => t.windowId === front.id);
    if (inFront) return inFront;
  } catch (e) {
    // no window in front
  }
  tabs.sort((a, b) => (b.lastAccessed || 0) - (a.lastAccessed || 0));
  return tabs[0];
}

async function fillTab(tab, card) {
  const seq = ++state.fillSeq;
  let count = 0;
  let site = null;
  if (tab) {
    const { sites } = await api.storage.local.get('sites');
    site = zvidFindSite(sites, tab.url);
    if (site) {
      try {
        const answer = await api.tabs.sendMessage(tab.id, { type: 'fill', card });
        count = (answer && answer.count) || 0;
      } catch (e) {
        count = 0;
      }
    }
  }
  state.lastFill = { seq, count, site };
  setBadge();
  return state.lastFill;
}

async function fillInUse(card) {
  return fillTab(await tabInUse(), card);
}

api.runtime.onMessage.addListener((message, sender, reply) => {
  (async () => {
    switch (message.type) {
      case 'state':
        return { ...state, port: (await settings()).port };
      case 'pair':
        if (!send({ type: 'pair' })) return { ok: false };
        return { ok: true };
      case 'pairCode': {
        const answer = await ask({ type: 'pairCode', code: String(message.code || '') });
        return { ok: !!answer && answer.type === 'paired', message: answer && answer.message };
      }
      case 'fill': {
        // The last card, while the station still holds it.
        const answer = await ask({ type: 'lastCard' });
        if (!answer || answer.type !== 'lastCard' || !answer.card) return { ok: false, count: 0 };
        const tab = message.tabId ? await api.tabs.get(message.tabId) : await tabInUse();
        const filled = await fillTab(tab, answer.card);
        return { ok: true, count: filled.count };
      }
      case 'setPort':
        await api.storage.local.set({ port: Number(message.port) || ZVID_DEFAULT_PORT });
        if (socket) socket.close();
        else connect();
        return { ok: true };
      default:
        return null;
    }
  })().then(reply);
  return true;
});

// A worker woken after a pause finds the link again; while it is open, it answers every few
// seconds, which keeps the worker running.
api.alarms.create('zvid-reconnect', { periodInMinutes: 0.5 });
api.alarms.onAlarm.addListener(() => connect());
keepAliveTimer = setInterval(() => {
  if (state.status === 'paired') send({ type: 'status' });
}, 20000);
connect();
setBadge();
