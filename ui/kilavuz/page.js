(function () {
  var toc = document.querySelector('[data-guide-toc]');
  var box = document.querySelector('[data-guide-q]');
  var entries = Array.prototype.slice.call(document.querySelectorAll('[data-guide-sec]'));
  var empty = document.querySelector('[data-guide-empty]');
  var guide = document.querySelector('.guide');
  var wide = window.matchMedia('(min-width: 1024px)');

  function follow() {
    if (!toc) return;
    toc.open = wide.matches;
    var current = toc.querySelector('[aria-current="page"]');
    var list = toc.querySelector('ol');
    if (wide.matches && current && list) {
      var top = current.offsetTop - list.offsetTop;
      if (top > list.clientHeight * 0.6) list.scrollTop = top - list.clientHeight / 3;
    }
  }
  follow();
  if (wide.addEventListener) wide.addEventListener('change', follow);
  else wide.addListener(follow);

  // Turkish lower-casing, marks removed and dotless i folded, so "Işık" finds "isik";
  // compatibility decomposition folds full-width Latin and half-width kana too.
  function norm(text) {
    return text
      .toLocaleLowerCase('tr')
      .normalize('NFKD')
      .replace(/[\u0300-\u036f]/g, '')
      .replace(/ı/g, 'i');
  }
  var texts = entries.map(function (li) {
    var a = li.querySelector('a');
    return norm((a && a.getAttribute('data-text')) || li.textContent);
  });
  if (box) {
    box.addEventListener('input', function () {
      var words = norm(box.value).split(/\s+/).filter(Boolean);
      var shown = 0;
      entries.forEach(function (li, i) {
        var hit = words.every(function (w) {
          return texts[i].indexOf(w) >= 0;
        });
        li.hidden = !hit;
        if (hit) shown++;
      });
      if (guide) guide.classList.toggle('is-finding', words.length > 0);
      if (empty) empty.hidden = shown > 0;
    });
  }
  window.__kilavuzHazir = true;
  document.documentElement.classList.remove('statik');
})();
