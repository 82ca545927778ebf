// The editor page's renderer. The client calls MD_renderer({md: text}) with Markdown whose formulas
// stand between dollar signs; the page shows it with the formulas typeset.
//
// markdown-it parses the Markdown and its texmath plugin finds the formulas ($...$, $$...$$, \(...\),
// \[...\]). The HTML that markdown-it writes holds an empty element per formula, which KaTeX then
// fills through the DOM: KaTeX's HTML text would need inline style attributes, which the page's
// policy refuses. The text comes from the recognition service: Markdown runs without HTML, KaTeX
// without trust, and the work of one call is bounded.
'use strict';

(function () {
  // A recognition result is a few lines. Finding formulas in hostile text can cost the square of
  // its length, so a longer text is shown as it stands.
  const MAX_MARKDOWN_LENGTH = 20000;
  // A longer formula, or one past the first MAX_FORMULAS of a text, is shown as its source.
  const MAX_FORMULA_LENGTH = 4000;
  const MAX_FORMULAS = 1000;

  // A formula KaTeX cannot read is caught below and shown as its source, in red (KaTeX's own
  // error output would need an inline style attribute).
  const katexOptions = {
    throwOnError: true,
    trust: false, // no \href, \url, \includegraphics or HTML attributes from the text
    strict: 'ignore',
    maxSize: 50, // em, for \rule, \kern and the like
    maxExpand: 1000, // macro expansions per formula, \edef included
  };

  const markdown = window.markdownit({ html: false, linkify: false, typographer: false });
  markdown.use(window.texmath, { engine: window.katex, delimiters: ['dollars', 'brackets'] });

  // The plugin takes \[...\] only as a block of its own; a recognised text also has it inside a
  // paragraph, over one or more lines.
  markdown.inline.ruler.before(
    'escape',
    'math_inline_bracketed_display',
    window.texmath.inline({ name: 'math_inline_double', rex: /\\\[([\s\S]+?)\\\]/gy, tag: '\\[' })
  );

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

  // Each formula token becomes an empty holder that names its entry in env.formulas.
  const closingOf = { $: '$', $$: '$$', '\\(': '\\)', '\\[': '\\]' };
  const holderRule = (display) => (tokens, index, options, env) => {
    const token = tokens[index];
    const opening = token.markup || token.tag;
    let tex = token.content;
    let raw = opening + tex + (closingOf[opening] || '');
    if (token.type === 'math_block_eqno') {
      raw += ' (' + token.info + ')';
      tex += '\\tag{' + token.info + '}';
    }
    const number = env.formulas.push({ tex, raw, display }) - 1;
    return '<span class="' + (display ? 'formula display' : 'formula') + '" data-formula="' + number + '"></span>';
  };
  markdown.renderer.rules.math_inline = holderRule(false);
  for (const name of ['math_inline_double', 'math_block', 'math_block_eqno']) {
    markdown.renderer.rules[name] = holderRule(true);
  }

  function showSource(holder, formula, reason) {
    const source = document.createElement('span');
    source.className = 'katex-error';
    source.title = reason;
    source.textContent = formula.raw;
    holder.textContent = '';
    holder.append(source);
  }

  // KaTeX gives some of its drawings (the \\vec arrow, the middle of tall delimiters, \\oiint) their
  // width as a style attribute on the <svg>, which the page's policy refuses; without it the drawing
  // takes the width of an empty box and shows nothing. The same declarations set through the DOM's
  // style object are allowed. They are KaTeX's own (the text gets no style attributes without trust).
  function applySvgStyles(holder) {
    for (const svg of holder.querySelectorAll('svg[style]')) {
      svg.style.cssText = svg.getAttribute('style');
    }
  }

  function typeset(holder, formula, count) {
    if (formula.tex.length > MAX_FORMULA_LENGTH || count > MAX_FORMULAS) {
      showSource(holder, formula, 'not typeset: too long');
      return;
    }
    try {
      window.katex.render(formula.tex, holder, { ...katexOptions, displayMode: formula.display });
      applySvgStyles(holder);
    } catch (error) {
      showSource(holder, formula, String(error && error.message ? error.message : error));
    }
  }

  // A text that is one formula and nothing else, on its own or as a paragraph of its own.
  function loneFormula(content) {
    const holders = content.querySelectorAll('[data-formula]');
    if (holders.length !== 1 || content.textContent.trim() !== '') {
      return null;
    }
    const holder = holders[0];
    const parent = holder.parentElement;
    const alone =
      parent === content || (parent.tagName === 'P' && parent.parentElement === content && content.children.length === 1);
    return alone ? holder : null;
  }

  function render(content, source) {
    const env = { formulas: [] };
    content.innerHTML = markdown.render(source, env);
    // A result that is one formula alone is typeset in display style, centred, as a formula on its
    // own line of a document would be.
    const lone = loneFormula(content);
    if (lone !== null) {
      lone.classList.add('display');
      env.formulas[Number(lone.getAttribute('data-formula'))].display = true;
    }
    let count = 0;
    for (const holder of content.querySelectorAll('[data-formula]')) {
      const formula = env.formulas[Number(holder.getAttribute('data-formula'))];
      holder.removeAttribute('data-formula');
      count += 1;
      if (formula) {
        typeset(holder, formula, count);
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
      render(content, source);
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
