// The media address of a file: `stream_uri` names its scheme and path, and the bridge turns the pair into
// the address under which the page reads it range by range.

import { callCommand, toAssetUrl } from '../../bridge';

interface StreamUri {
  protocol: string;
  path: string;
  contentType?: string;
}

/** The file's stream address and the content type the native side gives it; rejects as `callCommand`. */
export async function streamSource(fileId: string): Promise<{ src: string; contentType: string }> {
  const answer = await callCommand<StreamUri>('stream_uri', { fileId });
  return { src: toAssetUrl(answer.path, answer.protocol), contentType: answer.contentType ?? '' };
}
