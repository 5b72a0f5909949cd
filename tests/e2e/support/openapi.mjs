// docs/openapi.yaml as a validator: its schemas compiled with a JSON Schema 2020-12
// validator (the dialect of OpenAPI 3.1 and 3.2), to check real replies and events
// against what the document says of them.
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { Ajv2020 } from 'ajv/dist/2020.js';
import addFormats from 'ajv-formats';
import { parse } from 'yaml';

export const repoRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../..');
export const documentPath = path.join(repoRoot, 'docs/openapi.yaml');
export const doc = parse(await readFile(documentPath, 'utf8'));

export const ajv = new Ajv2020({ strict: true, allErrors: true });
addFormats.default(ajv);
ajv.addFormat('int64', { type: 'number', validate: Number.isSafeInteger });
// The document's own parts that are no JSON Schema keywords; only its schemas are compiled.
for (const keyword of ['openapi', 'info', 'servers', 'security', 'tags', 'paths', 'components'])
  ajv.addKeyword(keyword);
ajv.addSchema(doc, 'openapi');

/**
 * Fails with the validator's words unless `value` fits the schema at the JSON pointer.
 * @param {string} pointer
 * @param {unknown} value
 * @param {string} what
 */
export function check(pointer, value, what) {
  const validate = ajv.getSchema(`openapi#${pointer}`);
  assert.ok(validate, `no schema at ${pointer}`);
  assert.ok(validate(value), `${what}: ${ajv.errorsText(validate.errors)}\n${JSON.stringify(value)}`);
}

/**
 * Checks one event of either stream as a reader gets it (its name and its data's
 * text) the way the document types it: the event against StreamEvent, then its
 * data against the contentSchema of the kind its name picks.
 * @param {{event: string | undefined, data: string | undefined}} event
 */
export function checkStreamEvent({ event, data }) {
  check('/components/schemas/StreamEvent', { event, data }, `event: ${event}`);
  const kinds = doc.components.schemas.StreamEvent.oneOf.map((/** @type {{$ref: string}} */ k) => k.$ref.slice(1));
  const kind = kinds.find((/** @type {string} */ pointer) => schemaAt(pointer).properties.event.const === event);
  check(`${kind}/properties/data/contentSchema`, JSON.parse(/** @type {string} */ (data)), `event: ${event}`);
}

/** @param {string} pointer */
const schemaAt = (pointer) =>
  pointer
    .slice(1)
    .split('/')
    .reduce((/** @type {any} */ node, key) => node[key], doc);
