// The sqlite3 tool's import of the same CSV file the program is sent: the file into a temporary
// table by `.import`, then one INSERT ... SELECT into the real contacts table with all of its
// indexes and triggers, lower-casing the address and drawing a token per row as the program
// does. Wall time in ms; the target file must already hold the program's schema.
import { timeSqlite } from '../lib.mjs';

export function timeStagingImport(target, csvPath, listId = 1) {
  return timeSqlite(target, [
    'BEGIN;',
    'CREATE TEMP TABLE staging(email, company, contact_name, city, sector, website);',
    `.import --csv --skip 1 ${csvPath} staging`,
    'INSERT INTO contacts(list_id, company, contact_name, email, city, sector, website, addr_type, token) ' +
      `SELECT ${Number(listId)}, company, contact_name, lower(email), city, sector, website, 'named', ` +
      'lower(hex(randomblob(6))) FROM staging;',
    'COMMIT;',
  ].join('\n'));
}
