(function () {
  var root = document.documentElement;
  var q = location.search;
  var has = function (name) {
    return new RegExp('[?&]' + name + '(=|&|$)').test(q);
  };
  if (window.matchMedia && window.matchMedia('(prefers-reduced-motion: no-preference)').matches) root.classList.add('hareket');
  var c = navigator.connection;
  var lowMemory = typeof navigator.deviceMemory === 'number' && navigator.deviceMemory <= 2;
  if (has('lite') || (!has('full') && ((c && c.saveData) || lowMemory))) root.classList.add('lite');
  var navKeys = ['Tab', 'ArrowUp', 'ArrowDown', 'ArrowLeft', 'ArrowRight', 'Home', 'End', 'PageUp', 'PageDown', 'Enter', ' '];
  window.addEventListener(
    'keydown',
    function (e) {
      if (!e.metaKey && !e.ctrlKey && navKeys.indexOf(e.key) >= 0) root.classList.add('klavye');
    },
    true,
  );
  window.addEventListener(
    'pointerdown',
    function () {
      root.classList.remove('klavye');
    },
    true,
  );
  if (has('debug')) {
    var say = function (text) {
      var box = document.getElementById('kilavuz-hata');
      if (!box) {
        box = document.createElement('pre');
        box.id = 'kilavuz-hata';
        (document.body || root).appendChild(box);
      }
      box.textContent += text + '\n';
    };
    window.addEventListener(
      'error',
      function (e) {
        var t = e.target;
        if (t && t !== window && (t.src || t.href)) say('load: ' + (t.src || t.href));
        else say('error: ' + e.message + ' ' + (e.filename || '') + ':' + (e.lineno || 0));
      },
      true,
    );
    window.addEventListener('unhandledrejection', function (e) {
      say('rejection: ' + String(e.reason));
    });
  }
  setTimeout(function () {
    if (!window.__kilavuzHazir) root.classList.add('statik');
  }, 6000);
})();
