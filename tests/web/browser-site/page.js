// The page's own state for the document number, as a page framework keeps it: only what
// came with an input event counts.
'use strict';
const held = { docNumber: '' };
document.getElementById('doc-number').addEventListener('input', (e) => { held.docNumber = e.target.value; });

function base64Of(buffer) {
  let s = '';
  const bytes = new Uint8Array(buffer);
  for (let i = 0; i < bytes.length; i += 1) s += String.fromCharCode(bytes[i]);
  return btoa(s);
}

document.getElementById('send').addEventListener('click', async () => {
  const v = (id) => document.getElementById(id).value;
  const file = document.getElementById('portrait').files[0];
  const body = {
    name: v('guest-name'),
    gender: document.querySelector('[name=gender]').value,
    ethnic: v('ethnic'),
    born: v('born'),
    addr: v('addr'),
    docNumber: held.docNumber,
    authority: document.querySelector('[name=authority]').value,
    from: v('from'),
    to: v('to'),
    remark: v('remark'),
    secret: v('secret'),
    token: v('token'),
    photoName: file ? file.name : '',
    photoType: file ? file.type : '',
    photo: file ? base64Of(await file.arrayBuffer()) : '',
  };
  const answer = await fetch('submit', { method: 'POST', body: JSON.stringify(body) });
  document.getElementById('sent').dataset.state = answer.ok ? 'sent' : 'failed';
});
