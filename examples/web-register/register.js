// Fills the guest form from the ID card station on this computer. The station sends each
// card read as one JSON message: {"v":1,"type":"card","card":{...}}. The page's origin must
// be on the station's allow-list (settings dialog, web service).
(function () {
  'use strict';

  // The station's port: ?port=N in the page's address, else the station's default.
  const port = new URLSearchParams(location.search).get('port') || '24417';
  const stationUrl = 'ws://127.0.0.1:' + port;
  const retryMs = 3000;
  let socket = null;

  const state = document.getElementById('station-state');
  function show(name, text) {
    state.dataset.state = name;
    state.textContent = text;
  }

  function field(id, value) {
    document.getElementById(id).value = value || '';
  }

  function fill(card) {
    field('name', card.name);
    field('sex', card.sex);
    field('nation', card.nation);
    field('birthDate', card.birthDate);
    field('address', card.address);
    field('newAddress', card.newAddress);
    field('idNumber', card.idNumber);
    field('issuer', card.issuer);
    field('validity', card.validFrom + ' 至 ' + card.validTo);
    field('region', card.region);
    const photo = document.getElementById('photo');
    if (card.photo) {
      photo.src = 'data:image/jpeg;base64,' + card.photo;
      photo.classList.add('shown');
      document.getElementById('photo-empty').hidden = true;
    } else {
      photo.removeAttribute('src');
      photo.classList.remove('shown');
      document.getElementById('photo-empty').hidden = false;
    }
    const warnings = [];
    if (card.expired) warnings.push('证件已过期');
    if (card.idCheck && card.idCheck.code !== 'ok') warnings.push('证件号码校验未通过：' + card.idCheck.message);
    document.getElementById('card-warning').textContent = warnings.join('；');
    show('card', '已读取身份证，请核对后办理入住');
  }

  function onMessage(event) {
    let message;
    try {
      message = JSON.parse(event.data);
    } catch (e) {
      return;
    }
    if (message.v !== 1) return;
    if (message.type === 'card') {
      fill(message.card);
    } else if (message.type === 'lastCard') {
      if (message.card) fill(message.card);
      else show('ready', '读卡站暂无可用的身份证信息，请放置身份证');
    } else if (message.type === 'status') {
      if (state.dataset.state !== 'card') {
        show('ready', message.reader.connected
          ? '已连接读卡站，请在读卡器上放置身份证'
          : '已连接读卡站，但读卡器未连接');
      }
    }
  }

  // The browser tells a refused page and an absent station apart by nothing but the failed
  // connection; a plain request to the port answers when the station runs.
  function explainFailure() {
    fetch('http://127.0.0.1:' + port + '/', { mode: 'no-cors', cache: 'no-store' })
      .then(function () {
        show('refused', '读卡站拒绝了本页面（' + location.origin + '）。请在读卡站“参数设置”的网页服务中把它加入允许的来源。');
      })
      .catch(function () {
        show('offline', '读卡站未运行，或未开启网页服务（' + stationUrl + '）。' + retryMs / 1000 + ' 秒后重试…');
      });
  }

  function connect() {
    socket = new WebSocket(stationUrl);
    let opened = false;
    socket.onopen = function () {
      opened = true;
      show('ready', '已连接读卡站，请在读卡器上放置身份证');
      socket.send(JSON.stringify({ type: 'status' }));
    };
    socket.onmessage = onMessage;
    socket.onclose = function () {
      socket = null;
      if (opened) show('closed', '与读卡站的连接已断开，正在重新连接…');
      else explainFailure();
      setTimeout(connect, retryMs);
    };
  }

  document.getElementById('last-card').addEventListener('click', function () {
    if (socket && socket.readyState === WebSocket.OPEN) socket.send(JSON.stringify({ type: 'lastCard' }));
  });
  document.getElementById('guest').addEventListener('reset', function () {
    const photo = document.getElementById('photo');
    photo.removeAttribute('src');
    photo.classList.remove('shown');
    document.getElementById('photo-empty').hidden = false;
    document.getElementById('card-warning').textContent = '';
  });
  document.getElementById('guest').addEventListener('submit', function (event) {
    event.preventDefault();
    alert('示例页面：入住信息未提交到任何地方。');
  });

  connect();
})();
