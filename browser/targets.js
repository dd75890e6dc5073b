// What the extension fills and where: shared by the service worker, the popup and the pages.
'use strict';

// The fourteen targets of the station's main window and the English name, then the photo.
const ZVID_TARGETS = [
  { key: 'name', label: '姓名' },
  { key: 'sex', label: '性别' },
  { key: 'nation', label: '民族' },
  { key: 'birthDate', label: '出生' },
  { key: 'address', label: '住址' },
  { key: 'idNumber', label: '公民身份号码' },
  { key: 'issuer', label: '签发机关' },
  { key: 'validFrom', label: '有效期起' },
  { key: 'validTo', label: '有效期止' },
  { key: 'newAddress', label: '最新住址' },
  { key: 'cardIin', label: '卡管理号IIN' },
  { key: 'cardSn', label: '卡序列号SN' },
  { key: 'cardDn', label: '卡信息DN' },
  { key: 'englishName', label: '英文姓名' },
  { key: 'photo', label: '照片' },
];

const ZVID_DEFAULT_PORT = 24417;

// A page's site: its origin and the folder of its path ("https://desk.example/app/").
function zvidSiteOf(url) {
  const u = new URL(url);
  return u.origin + u.pathname.replace(/[^/]*$/, '');
}

// The stored site that `url` belongs to: the same origin, the longest folder its path starts with.
function zvidFindSite(sites, url) {
  let u;
  try {
    u = new URL(url);
  } catch (e) {
    return null;
  }
  if (u.protocol !== 'http:' && u.protocol !== 'https:') return null;
  let best = null;
  for (const site of Object.keys(sites || {})) {
    const s = new URL(site);
    if (s.origin !== u.origin || !u.pathname.startsWith(s.pathname)) continue;
    if (!best || site.length > best.length) best = site;
  }
  return best;
}

// The text of a target for a card: the name is the English name on a card without a Chinese one.
function zvidTextOf(card, key) {
  if (key === 'name') return card.name || card.englishName || '';
  const value = card[key];
  return value === undefined || value === null ? '' : String(value);
}
