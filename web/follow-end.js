// Following the newest words. While an answer grows, its caret marks the
// growing end. A reader at that end (within about a line of it) is kept there
// as pieces come: after the paint, the caret is scrolled into view if it went
// below. A reader who scrolled away is left where they are, and a floating
// "跳到最新" button brings the end back into view and follows again; it also
// says when the growing answer is a newer question that arrived above.
//
// Cheap by design: where the end is comes from an IntersectionObserver, which
// the browser answers after its own layout, so a piece costs no layout read
// of ours; only a piece that the reader follows asks for one, the scroll.

/**
 * How far below the window's bottom the end may be and still count as in
 * view: about one line of answer text at the default size (30px at a line
 * height of 1.55) with room to spare.
 */
const END_SLACK_PX = 56;

/**
 * While the wheel turns, and for this long after, the page does not move the
 * reader: a piece arriving in the frame of a wheel step would pull them back.
 */
const WHEEL_QUIET_MS = 250;

const TEXT_JUMP = '跳到最新';
const TEXT_NEWER_ABOVE = '新问题在上方';

/** What is followed, and what the observer last said of it. */
const end = {
  /** @type {Element | null} the answer body that grows */
  body: null,
  /** @type {Element | null} its caret, the growing end */
  caret: null,
  /**
   * @type {Element | null} the card that holds it: a card out of view is not
   * laid out, so only the card itself tells whether it lies above the window
   */
  card: null,
  /** whether that card lies wholly above the window */
  cardAbove: false,
  /**
   * whether any of that card is in view: once it is out of view its content
   * is not laid out (content-visibility), and the caret's own entry goes stale
   */
  cardInView: false,
  /** whether the caret is in view, or within END_SLACK_PX below it */
  inView: false,
  /** whether the caret is above the window */
  above: false,
  /** whether the answer started growing while the reader was away from it */
  arrivedAway: false,
};

/** What the reader's hands are doing. */
const hands = { touching: false, wheelAt: -Infinity };

/** @type {IntersectionObserver | null} */
let observer = null;
/**
 * Watches the list that holds the followed card: a card taken away (a clear,
 * a new board) tells the intersection observer nothing when it was out of
 * view already.
 * @type {MutationObserver | null}
 */
let listWatch = null;
/** @type {HTMLButtonElement | null} */
let button = null;

/** @returns {boolean} whether the page should keep the end in view */
function following() {
  return endInView() && !hands.touching && performance.now() - hands.wheelAt > WHEEL_QUIET_MS;
}

function endInView() {
  return end.inView && end.cardInView;
}

/** @param {IntersectionObserverEntry[]} entries */
function onEntries(entries) {
  for (const entry of entries) {
    const isAbove = entry.boundingClientRect.bottom < (entry.rootBounds?.top ?? 0);
    if (entry.target === end.card) {
      end.cardInView = entry.isIntersecting;
      end.cardAbove = !entry.isIntersecting && isAbove;
    } else if (entry.target === end.caret) {
      end.inView = entry.isIntersecting;
      end.above = !entry.isIntersecting && isAbove;
      if (end.inView) end.arrivedAway = false;
    }
  }
  showButton();
}

function showButton() {
  const jump = jumpButton();
  const away = end.caret !== null && !endInView();
  jump.hidden = !away;
  if (!away) return;
  const above = end.above || end.cardAbove;
  jump.classList.toggle('above', above);
  const note = /** @type {HTMLElement} */ (jump.lastElementChild);
  note.textContent = above && end.arrivedAway ? TEXT_NEWER_ABOVE : '';
}

/** @returns {HTMLButtonElement} */
function jumpButton() {
  if (button) return button;
  button = document.createElement('button');
  button.type = 'button';
  button.id = 'jump-latest';
  button.className = 'jump-latest';
  button.hidden = true;
  const label = document.createElement('span');
  label.textContent = TEXT_JUMP;
  const note = document.createElement('span');
  note.className = 'jump-note';
  button.append(label, note);
  button.addEventListener('click', jumpToEnd);
  document.body.append(button);
  return button;
}

/** Brings the growing end into view and follows it again. */
function jumpToEnd() {
  if (!end.caret) return;
  end.caret.scrollIntoView({ block: 'end', behavior: 'instant' });
  // In view now, and a piece arriving before the observer says so is followed
  // already. Watched anew, so that the observer's next word is where they are
  // then: it speaks only of changes, and a reader who scrolls away again before
  // the next frame would leave it with nothing to say.
  const watch = endObserver();
  for (const target of [end.caret, end.card]) {
    if (!target) continue;
    watch.unobserve(target);
    watch.observe(target);
  }
  end.inView = true;
  end.cardInView = true;
  end.above = false;
  end.cardAbove = false;
  end.arrivedAway = false;
  showButton();
}

function watchHands() {
  window.addEventListener('touchstart', () => (hands.touching = true), { passive: true });
  window.addEventListener('touchend', () => (hands.touching = false), { passive: true });
  window.addEventListener('touchcancel', () => (hands.touching = false), { passive: true });
  window.addEventListener('wheel', () => (hands.wheelAt = performance.now()), { passive: true });
}

/** @returns {IntersectionObserver} */
function endObserver() {
  if (!observer) {
    observer = new IntersectionObserver(onEntries, { rootMargin: `0px 0px ${END_SLACK_PX}px 0px` });
    watchHands();
  }
  return observer;
}

/**
 * Called after an answer was painted, with its caret (null once the answer is
 * finished). Keeps a following reader at the end and watches the new caret.
 * @param {Element} body the answer body that was painted
 * @param {Element | null} caret
 */
export function followAfterPaint(body, caret) {
  if (!caret) {
    if (body === end.body) stopFollowing();
    return;
  }
  const sameAnswer = body === end.body;
  const keep = sameAnswer && following();
  if (caret !== end.caret) {
    const watch = endObserver();
    if (end.caret) watch.unobserve(end.caret);
    watch.observe(caret);
  }
  if (!sameAnswer) {
    // Another answer grows now, mostly a new question: whether it is in view
    // is known after the observer's first word, which also clears the note.
    const watch = endObserver();
    if (end.card) watch.unobserve(end.card);
    end.card = body.closest('.card');
    if (end.card) watch.observe(end.card);
    // A new card is painted before the board puts it in its list.
    queueMicrotask(watchCardList);
    end.arrivedAway = true;
    end.inView = false;
    end.cardInView = false;
    end.cardAbove = false;
  }
  end.body = body;
  end.caret = caret;
  // 'nearest' moves nothing while the end is on the screen, and puts it at
  // the bottom edge once it went below.
  if (keep) caret.scrollIntoView({ block: 'nearest', behavior: 'instant' });
}

/** Stops following when the followed card leaves the board before its answer finished (a clear, a new board). */
function watchCardList() {
  listWatch?.disconnect();
  const list = end.card?.parentNode;
  if (!list) return;
  listWatch ??= new MutationObserver(() => {
    if (end.card && !end.card.isConnected) stopFollowing();
  });
  listWatch.observe(list, { childList: true });
}

function stopFollowing() {
  listWatch?.disconnect();
  if (end.caret) observer?.unobserve(end.caret);
  if (end.card) observer?.unobserve(end.card);
  end.body = null;
  end.caret = null;
  end.card = null;
  end.cardInView = false;
  end.cardAbove = false;
  end.inView = false;
  end.above = false;
  end.arrivedAway = false;
  if (button) button.hidden = true;
}
