// The popup: the link's status, pairing, the choice and capture of targets, and 填充.
'use strict';

const api = globalThis.browser || globalThis.chrome;
const $ = (id) => document.getElementById(id);

const STATUS_TEXT = {
  offline: '验证站未运行（或其网页服务未开启）',
  unpaired: '尚未与验证站配对',
  pairing: '请输入验证站显示的配对码',
  paired: '已配对，等待读卡',
};

let pageTab = null;

// The page the operator works in: the active web tab of this popup's window, or, when the
// popup has a window of its own, the active web tab used last.
async function findPageTab() {
  const tabs = (await api.tabs.query({ active: true })).filter((t) => /^https?:/.test(t.url || ''));
  const own = await api.windows.getCurrent();
  const here = tabs.find((t) => t.windowId === own.id);
  if (here) return here;
  tabs.sort((a, b) => (b.lastAccessed || 0) - (a.lastAccessed || 0));
  return tabs[0] || null;
}

function say(text) {
  $('message').textContent = text || '';
}

async function showState() {
  const s = await api.runtime.sendMessage({ type: 'state' });
  if (!s) return;
  let text = STATUS_TEXT[s.status] || s.status;
  if (s.status === 'paired' && s.lastFill) text = `已填充 ${s.lastFill.count} 项`;
  $('status').textContent = text;
  $('status').dataset.state = s.status;
  $('status').dataset.fillSeq = String(s.fillSeq);
  $('status').dataset.filled = s.lastFill ? String(s.lastFill.count) : '';
  $('pairing').hidden = s.status !== 'unpaired' && s.status !== 'pairing';
  $('code-entry').hidden = s.status !== 'pairing';
  $('fill').disabled = s.status !== 'paired';
  if (document.activeElement !== $('port')) $('port').value = String(s.port);
}

async function showSite() {
  const { sites = {} } = await api.storage.local.get('sites');
  const list = $('captured');
  list.textContent = '';
  if (!pageTab) {
    $('site').textContent = '此页面不能填表';
    $('page').dataset.site = '';
    return;
  }
  const site = zvidFindSite(sites, pageTab.url) || zvidSiteOf(pageTab.url);
  $('site').textContent = site;
  $('page').dataset.site = site;
  const targets = (sites[site] && sites[site].targets) || {};
  for (const t of ZVID_TARGETS) {
    if (!targets[t.key]) continue;
    const item = document.createElement('li');
    item.textContent = t.label;
    item.dataset.key = t.key;
    list.appendChild(item);
  }
}

async function takePageTab() {
  pageTab = await findPageTab();
  $('capture').disabled = !pageTab;
  $('show').disabled = !pageTab;
  $('clear').disabled = !pageTab;
}

async function init() {
  for (const t of ZVID_TARGETS) {
    const option = document.createElement('option');
    option.value = t.key;
    option.textContent = t.label;
    $('target').appendChild(option);
  }
  await takePageTab();

  $('pair').addEventListener('click', async () => {
    const r = await api.runtime.sendMessage({ type: 'pair' });
    say(r && r.ok ? '验证站已显示配对码' : '验证站未运行');
    showState();
  });
  $('send-code').addEventListener('click', async () => {
    const r = await api.runtime.sendMessage({ type: 'pairCode', code: $('code').value.trim() });
    say(r && r.ok ? '配对成功' : `配对码不对：${(r && r.message) || ''}`);
    $('code').value = '';
    showState();
  });
  $('capture').addEventListener('click', async () => {
    try {
      await api.tabs.sendMessage(pageTab.id, { type: 'capture', target: $('target').value });
      say('请在页面中点击要填入的输入框（Esc 取消）');
    } catch (e) {
      say('此页面不能拾取，请刷新页面后再试');
    }
  });
  $('show').addEventListener('click', async () => {
    try {
      const r = await api.tabs.sendMessage(pageTab.id, { type: 'showCaptured' });
      say(r && r.shown.length ? `页面中标出了 ${r.shown.length} 项` : '此页面没有已拾取的输入框');
    } catch (e) {
      say('此页面不能显示');
    }
  });
  $('clear').addEventListener('click', async () => {
    const { sites = {} } = await api.storage.local.get('sites');
    const site = zvidFindSite(sites, pageTab.url);
    if (site) delete sites[site];
    await api.storage.local.set({ sites });
    say('已清除此网站的拾取');
    showSite();
  });
  $('fill').addEventListener('click', async () => {
    const r = await api.runtime.sendMessage({ type: 'fill', tabId: pageTab ? pageTab.id : 0 });
    say(r && r.ok ? `已填充 ${r.count} 项` : '验证站没有可填充的卡片');
    showState();
  });
  $('save-port').addEventListener('click', async () => {
    await api.runtime.sendMessage({ type: 'setPort', port: $('port').value.trim() });
    say('已保存');
  });
  api.storage.onChanged.addListener(() => showSite());

  await showState();
  await showSite();
  setInterval(async () => {
    // A page still loading when the popup opened is taken once it has its address.
    if (!pageTab) {
      await takePageTab();
      if (pageTab) showSite();
    }
    showState();
  }, 500);
  document.body.dataset.ready = 'true';
}

init();
