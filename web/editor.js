// The editor page's renderer. The client calls MD_renderer({md: text}) with Markdown whose formulas
// stand between dollar signs; the page shows it with the formulas typeset.
//
// Formulas ($...$, $$...$$, \(...\), \[...\]) are taken out before Markdown sees the text, so that
// Markdown cannot eat their backslashes and underscores, and are put back typeset by KaTeX.
// The text comes from the recognition service: Markdown runs without HTML, KaTeX without trust.
'use strict';

(function () {
  const PLACEHOLDER_OPEN = '\uE000';
  const PLACEHOLDER_CLOSE = '\uE001';
  const PLACEHOLDER = /\uE000(\d+)\uE001/g;
  // A recognition result is a few lines; far longer text is shown as it stands, since the
  // Markdown parser slows down badly on some very long inputs.
  const MAX_MARKDOWN_LENGTH = 100000;

  // A formula KaTeX cannot read is caught below and shown as its source, in red (KaTeX's own
  // error output would need an inline style attribute, which the page's policy refuses).
  const katexOptions = {
    throwOnError: true,
    trust: false, // no \href, \url, \includegraphics or HTML attributes from the text
    strict: 'ignore',
    maxSize: 50,
    maxExpand: 1000,
  };

  const markdown = window.markdownit({ html: false, linkify: false, typographer: false });

  // Table alignment comes as style attributes, which the page's policy refuses: use classes.
  markdown.core.ruler.push('alignment_classes', (state) => {
    for (const token of state.tokens) {
      if ((token.type !== 'th_open' && token.type !== 'td_open') || !token.attrs) {
        continue;
      }
      const match = /^text-align:(left|center|right)$/.exec(token.attrGet('style') || '');
      token.attrs = token.attrs.filter((attr) => attr[0] !== 'style');
      if (match) {
        token.attrJoin('class', 'align-' + match[1]);
      }
    }
  });

  const isSpace = (c) => c === undefined || /\s/.test(c);
  const isDigit = (c) => c !== undefined && c >= '0' && c <= '9';

  // At position i a line starts if only up to three spaces stand between it and the line break.
  function atLineStart(source, i) {
    const lineStart = source.lastIndexOf('\n', i - 1) + 1;
    return i - lineStart <= 3 && /^ *$/.test(source.slice(lineStart, i));
  }

  // Where the code that begins at i ends (a fenced block or a code span), or i if none begins there.
  // A run length whose search for a matching run failed is remembered in seen.unmatchedRuns.
  function codeEnd(source, i, seen) {
    const fence = source[i];
    let run = i;
    while (source[run] === fence) {
      run += 1;
    }
    const length = run - i;
    if (length >= 3 && atLineStart(source, i)) {
      const closing = new RegExp('\\n {0,3}' + (fence === '`' ? '`' : '~') + '{' + length + ',} *(?=\\n|$)', 'g');
      closing.lastIndex = run;
      const match = closing.exec(source);
      return match ? match.index + match[0].length : source.length;
    }
    if (fence !== '`') {
      return i;
    }
    // A code span ends at the next run of exactly as many backticks; without one the run is text.
    if (seen.unmatchedRuns.has(length)) {
      return run;
    }
    for (let j = source.indexOf('`', run); j >= 0; j = source.indexOf('`', j)) {
      let end = j;
      while (source[end] === '`') {
        end += 1;
      }
      if (end - j === length) {
        return end;
      }
      j = end;
    }
    seen.unmatchedRuns.add(length);
    return run;
  }

  // $$...$$ starting at i: {tex, end} or null. A scan that found no end is remembered in seen, so
  // that many unclosed openings cost one pass, not one pass each.
  function displayDollars(source, i, seen) {
    if (seen.noDisplayEnd) {
      return null;
    }
    for (let j = i + 2; j < source.length; j += 1) {
      if (source[j] === '\\') {
        j += 1;
      } else if (source[j] === '$' && source[j + 1] === '$') {
        const tex = source.slice(i + 2, j);
        return tex.trim() ? { tex, end: j + 2 } : null;
      }
    }
    seen.noDisplayEnd = true;
    return null;
  }

  // $...$ starting at i: {tex, end} or null. As in Pandoc, the opening $ is followed by a non-space,
  // the closing one follows a non-space and is not followed by a digit ("$5 and $6" stays text),
  // and a formula does not cross a blank line.
  // A closing $ qualifies by its neighbours alone, so a scan that found none up to some point
  // holds for every later opening before that point: seen.noInlineEndBefore remembers it.
  function inlineDollars(source, i, seen) {
    if (isSpace(source[i + 1]) || i < seen.noInlineEndBefore) {
      return null;
    }
    let j = i + 1;
    for (; j < source.length; j += 1) {
      const c = source[j];
      if (c === '\\') {
        j += 1;
      } else if (c === '\n' && /^\n[ \t]*\n/.test(source.slice(j, j + 100))) {
        break;
      } else if (c === '$' && !isSpace(source[j - 1]) && !isDigit(source[j + 1])) {
        return { tex: source.slice(i + 1, j), end: j + 1 };
      }
    }
    seen.noInlineEndBefore = j;
    return null;
  }

  // \(...\) or \[...\] starting at i: {tex, end} or null.
  function bracketed(source, i) {
    const close = source[i + 1] === '(' ? '\\)' : '\\]';
    const end = source.indexOf(close, i + 2);
    return end >= 0 ? { tex: source.slice(i + 2, end), end: end + 2 } : null;
  }

  // Replaces each formula of source by a placeholder; returns the text and the formulas in order.
  function extractFormulas(source) {
    const formulas = [];
    const seen = { noDisplayEnd: false, noInlineEndBefore: -1, unmatchedRuns: new Set() };
    const special = /[`~\\$]/g;
    let text = '';
    let i = 0;
    while (i < source.length) {
      special.lastIndex = i;
      const next = special.exec(source);
      if (!next) {
        text += source.slice(i);
        break;
      }
      text += source.slice(i, next.index);
      i = next.index;
      const c = source[i];
      let formula = null;
      let plainEnd = i + 1;
      if (c === '`' || c === '~') {
        plainEnd = Math.max(codeEnd(source, i, seen), i + 1);
      } else if (c === '\\') {
        const after = source[i + 1];
        if (after === '(' || after === '[') {
          formula = bracketed(source, i);
          if (formula) {
            formula.display = after === '[';
          }
        }
        plainEnd = Math.min(i + 2, source.length); // an escape stays with the character it escapes
      } else if (source[i + 1] === '$') {
        formula = displayDollars(source, i, seen);
        if (formula) {
          formula.display = true;
        }
        plainEnd = i + 2;
      } else {
        formula = inlineDollars(source, i, seen);
        if (formula) {
          formula.display = false;
        }
      }
      if (formula) {
        formula.raw = source.slice(i, formula.end);
        text += PLACEHOLDER_OPEN + formulas.length + PLACEHOLDER_CLOSE;
        formulas.push(formula);
        i = formula.end;
      } else {
        text += source.slice(i, plainEnd);
        i = plainEnd;
      }
    }
    return { text, formulas };
  }

  function typeset(formula) {
    const holder = document.createElement('span');
    holder.className = formula.display ? 'formula display' : 'formula';
    try {
      window.katex.render(formula.tex, holder, Object.assign({ displayMode: formula.display }, katexOptions));
    } catch (error) {
      const source = document.createElement('span');
      source.className = 'katex-error';
      source.title = String(error && error.message ? error.message : error);
      source.textContent = formula.raw;
      holder.textContent = '';
      holder.append(source);
    }
    return holder;
  }

  const withSources = (value, formulas) =>
    value.replace(PLACEHOLDER, (whole, index) => (formulas[index] ? formulas[index].raw : ''));

  // Puts the formulas back where their placeholders ended up: typeset in text, as source in code.
  function putBack(container, formulas) {
    const walker = document.createTreeWalker(container, NodeFilter.SHOW_TEXT);
    const nodes = [];
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      if (node.nodeValue.includes(PLACEHOLDER_OPEN)) {
        nodes.push(node);
      }
    }
    for (const node of nodes) {
      const inCode = node.parentElement !== null && node.parentElement.closest('code, pre') !== null;
      const value = node.nodeValue;
      const fragment = document.createDocumentFragment();
      let last = 0;
      PLACEHOLDER.lastIndex = 0;
      for (let match = PLACEHOLDER.exec(value); match; match = PLACEHOLDER.exec(value)) {
        fragment.append(value.slice(last, match.index));
        const formula = formulas[Number(match[1])];
        if (formula) {
          fragment.append(inCode ? formula.raw : typeset(formula));
        }
        last = PLACEHOLDER.lastIndex;
      }
      fragment.append(value.slice(last));
      node.replaceWith(fragment);
    }
    for (const element of container.querySelectorAll('[alt], [title]')) {
      for (const name of ['alt', 'title']) {
        const value = element.getAttribute(name);
        if (value !== null && value.includes(PLACEHOLDER_OPEN)) {
          element.setAttribute(name, withSources(value, formulas));
        }
      }
    }
  }

  // What the page got last; the client reads nothing back, tests do.
  window.editorState = { source: '', calls: 0 };

  window.MD_renderer = function MD_renderer(request) {
    const source = request !== null && typeof request === 'object' && typeof request.md === 'string' ? request.md : '';
    window.editorState.source = source;
    window.editorState.calls += 1;

    const content = document.getElementById('content');
    if (source.length > MAX_MARKDOWN_LENGTH) {
      const pre = document.createElement('pre');
      pre.textContent = source;
      content.textContent = '';
      content.append(pre);
    } else {
      const { text, formulas } = extractFormulas(source.replace(/[\uE000\uE001]/g, ''));
      content.innerHTML = markdown.render(text);
      putBack(content, formulas);
    }
    window.scrollTo(0, 0);
  };

  // Links are shown but not followed, and a dropped file is not opened: the view keeps this page.
  const refuse = (event) => {
    if (event.target instanceof Element && event.target.closest('a') !== null) {
      event.preventDefault();
    }
  };
  document.addEventListener('click', refuse);
  document.addEventListener('auxclick', refuse);
  document.addEventListener('dragover', (event) => {
    event.preventDefault();
    event.dataTransfer.dropEffect = 'none';
  });
  document.addEventListener('drop', (event) => event.preventDefault());
})();
